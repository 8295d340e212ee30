# Compiles a .po file with GNU msgfmt, fuzzy entries included, and prints each singular entry of
# the result as "<hex msgid> <hex msgstr>"; the header entry and plural entries are left out.
import gettext
import os
import subprocess
import sys
import tempfile

with tempfile.TemporaryDirectory() as folder:
    mo = os.path.join(folder, "out.mo")
    subprocess.run(["msgfmt", "--use-fuzzy", "-o", mo, sys.argv[1]], check=True)
    with open(mo, "rb") as f:
        catalogue = gettext.GNUTranslations(f)._catalog
for key, text in catalogue.items():
    if isinstance(key, str) and key:
        print(key.encode().hex(), text.encode().hex())
