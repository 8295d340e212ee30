# Reference checks for the differential JSON test, with Python's json module. Input: one case
# per line: "mutated" flag (0 or 1), hex of the document, then "-" when our reader refused it or
# hex of what our writer made of it. Prints "ok <cases>" or the first disagreements.
import json
import sys


def same(a, b):
    # Exact equality: types must agree (True is not 1) and members keep their order.
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a.keys()) == list(b.keys()) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def parse(data):
    return json.loads(data.decode('utf-8'))


REFUSED = object()
failures = []
count = 0
for line in open(sys.argv[1]):
    # An empty document or output leaves an empty field between the blanks.
    mutated, doc, ours = line.rstrip('\n').split(' ')
    count += 1
    doc = bytes.fromhex(doc)
    try:
        reference = parse(doc)
    except (ValueError, RecursionError):
        reference = REFUSED
    if ours == '-':
        if reference is not REFUSED and mutated == '0':
            failures.append('refused a valid document: %r' % doc[:200])
        continue
    if reference is REFUSED:
        failures.append('accepted what Python refuses: %r' % doc[:200])
        continue
    written = bytes.fromhex(ours)
    try:
        back = parse(written)
    except ValueError as e:
        failures.append('our output does not parse (%s): %r' % (e, written[:200]))
        continue
    if not same(back, reference):
        failures.append('values differ: %r -> %r' % (doc[:200], written[:200]))

if failures:
    print('\n'.join(failures[:20]))
    sys.exit(1)
print('ok %d' % count)
