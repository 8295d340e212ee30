#!/usr/bin/env python3
"""The layering check on small trees: what it must refuse and what it must let through."""

import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_layers  # noqa: E402


class LayeringTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.targets = []

    def tearDown(self):
        self.tmp.cleanup()

    def file(self, path, *includes):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("#pragma once\n" + "".join(f"#include {i}\n" for i in includes))
        return full

    def target(self, name, kind, sources, links=(), folder=None):
        self.targets.append((name, kind, [os.path.join(self.root, s) for s in sources], links,
                             folder))

    def check(self, layout=None):
        layering = os.path.join(self.root, "layering.txt")
        with open(layering, "w") as f:
            for name, kind, sources, links, *rest in self.targets:
                folder = rest[0] if rest else None  # a library of nb_library has one
                f.write(f"target {name} {kind} {os.path.join(self.root, folder or '')}\n")
                if folder is not None:
                    f.write("declared\n")
                f.writelines(f"src {s}\n" for s in sources)
                f.writelines(f"link {l}\n" for l in links)
        readme = None
        if layout is not None:
            readme = os.path.join(self.root, "README.md")
            with open(readme, "w") as f:
                f.write("# X\n\n## Layout\n\n| Library | Folder | Links | What it is |\n|---|---|---|---|\n")
                f.writelines(f"| `{n}` | `{d}` | {l} | A library. |\n" for n, d, l in layout)
                f.write("\n## Next\n\n| `nb_other` | `x` | – | Not in the Layout. |\n")
        out = io.StringIO()
        ok = check_layers.check(layering, [self.root], out, layout=readme)
        return ok, out.getvalue()

    def lower_and_upper(self):
        self.file("low/Low.h")
        self.file("low/Low.cxx", "<low/Low.h>")
        self.file("up/Up.h", "<low/Low.h>")
        self.file("up/Up.cxx", "<up/Up.h>")
        self.target("nb_low", "STATIC_LIBRARY", ["low/Low.cxx"])
        self.target("nb_up", "STATIC_LIBRARY", ["up/Up.cxx"], ["nb_low"])

    def test_downward_includes_pass(self):
        self.lower_and_upper()
        self.file("app/main.cxx", "<up/Up.h>", "<low/Low.h>", "<vector>", '"local.h"')
        self.target("app", "EXECUTABLE", ["app/main.cxx"], ["nb_up"])
        self.assertEqual(self.check(), (True, ""))

    def test_upward_include_fails_from_source_header_and_platform_folder(self):
        self.lower_and_upper()
        for path in ("low/Low.cxx", "low/Low.h", "low/linux/Low.cxx"):
            with self.subTest(path=path):
                self.targets = []
                self.lower_and_upper()
                self.file(path, "<up/Up.h>")
                sources = ["low/Low.cxx", "low/linux/Low.cxx"]
                self.targets[0] = ("nb_low", "STATIC_LIBRARY",
                                   [os.path.join(self.root, s) for s in sources], ())
                ok, out = self.check()
                self.assertFalse(ok)
                self.assertIn(f"{path}:2: nb_low includes <up/Up.h> of nb_up", out)

    def test_program_including_a_library_it_does_not_link_fails(self):
        self.lower_and_upper()
        self.file("app/main.cxx", "<up/Up.h>")
        self.target("app", "EXECUTABLE", ["app/main.cxx"], ["nb_low"])
        ok, out = self.check()
        self.assertFalse(ok)
        self.assertIn("app includes <up/Up.h> of nb_up", out)

    def test_two_libraries_in_one_folder(self):
        # nb_text is built from the same folder above nb_core: its headers are known by the
        # names of its sources; headers without a source belong to the lower library.
        self.file("core/Core.h")
        self.file("core/Shared.h")
        self.file("core/Core.cxx", "<core/Shared.h>")
        self.file("core/Text.h", "<core/Core.h>")
        self.file("core/Text.cxx", "<core/Text.h>", "<core/Shared.h>")
        self.target("nb_core", "STATIC_LIBRARY", ["core/Core.cxx"])
        self.target("nb_text", "STATIC_LIBRARY", ["core/Text.cxx"], ["nb_core"])
        self.assertEqual(self.check(), (True, ""))
        self.file("core/Core.cxx", "<core/Text.h>")
        ok, out = self.check()
        self.assertFalse(ok)
        self.assertIn("nb_core includes <core/Text.h> of nb_text", out)

    def test_small_library_below_the_folders_main_one(self):
        # nb_table, one source of the folder, lies below nb_main, which links it: headers without
        # a source of their own belong to nb_main, the folder's main library.
        self.file("sys/Table.h")
        self.file("sys/Table.cxx", "<sys/Table.h>")
        self.file("sys/Only.h", "<mid/Mid.h>")
        self.file("sys/A.cxx", "<sys/Only.h>")
        self.file("sys/B.cxx", "<sys/Table.h>")
        self.file("mid/Mid.h", "<sys/Table.h>")
        self.file("mid/Mid.cxx", "<mid/Mid.h>")
        self.target("nb_table", "STATIC_LIBRARY", ["sys/Table.cxx"])
        self.target("nb_mid", "STATIC_LIBRARY", ["mid/Mid.cxx"], ["nb_table"])
        self.target("nb_main", "STATIC_LIBRARY", ["sys/A.cxx", "sys/B.cxx"], ["nb_mid"])
        self.assertEqual(self.check(), (True, ""))
        self.file("mid/Mid.h", "<sys/Only.h>")
        ok, out = self.check()
        self.assertFalse(ok)
        self.assertIn("nb_mid includes <sys/Only.h> of nb_main", out)
        # A header nb_table lists among its sources is its own.
        self.targets[0] = ("nb_table", "STATIC_LIBRARY",
                           [os.path.join(self.root, s) for s in ("sys/Table.cxx", "sys/Only.h")],
                           ())
        self.file("sys/Only.h")
        self.assertEqual(self.check(), (True, ""))

    def test_cycle_fails_and_test_helpers_are_not_checked(self):
        self.lower_and_upper()
        self.file("up/tests/Helper.h")
        self.file("low/Low.cxx", "<up/tests/Helper.h>")
        self.assertEqual(self.check(), (True, ""))
        self.targets[0] = ("nb_low", "STATIC_LIBRARY", [os.path.join(self.root, "low/Low.cxx")],
                           ["nb_up"])
        ok, out = self.check()
        self.assertFalse(ok)
        self.assertIn("nb_low: part of a cycle of libraries", out)
        self.assertIn("nb_up: part of a cycle of libraries", out)


    def test_layout_table_against_the_declared_libraries(self):
        # nb_top links nb_mid and nb_low; nb_mid already brings nb_low, so the table names mid.
        for name, folder, links in (("nb_low", "low", ()), ("nb_mid", "mid", ("nb_low",)),
                                    ("nb_top", "top", ("nb_mid", "nb_low"))):
            self.file(f"{folder}/{folder}.cxx")
            self.target(name, "STATIC_LIBRARY", [f"{folder}/{folder}.cxx"], links, folder)
        self.target("nb_helper", "STATIC_LIBRARY", [], ("nb_low",))  # not of nb_library
        good = [("nb_low", "low", "–"), ("nb_mid", "mid", "low"), ("nb_top", "top", "mid")]
        self.assertEqual(self.check(good), (True, ""))
        cases = [
            ("missing", good[:2], "nb_top is missing from the Layout table"),
            ("twice", good + [good[0]], "nb_low has 2 rows in the Layout table"),
            ("unknown", good + [("nb_helper", "", "low")],
             "nb_helper of the Layout table is no library of the build"),
            ("folder", [good[0], ("nb_mid", "low", "low"), good[2]], "nb_mid lies in mid, not low"),
            ("indirect link", good[:2] + [("nb_top", "top", "mid, low")],
             "nb_top links mid; the Layout table says low, mid"),
            ("link left out", [good[0], ("nb_mid", "mid", "–"), good[2]],
             "nb_mid links low; the Layout table says nothing"),
        ]
        for what, rows, problem in cases:
            with self.subTest(what):
                ok, out = self.check(rows)
                self.assertFalse(ok)
                self.assertEqual(out, f"README.md: {problem}\n")


if __name__ == "__main__":
    unittest.main()
