#!/usr/bin/env python3
"""Checks that every target of the build includes headers only of itself and of the libraries
it links, directly or through them, and that the libraries form no cycle; with --layout, also
that the README's Layout table lists every library of nb_library once, in its folder, with the
libraries it links that none of its other links already brings in.

    check_layers.py <layering.txt> [--layout README.md] <include root>...

layering.txt is written by cmake/Layering.cmake. A header belongs to the library whose sources
sit in the header's folder (or in its platform subfolder); where two libraries share a folder, to
the one with a source of the header's name, else to the folder's main library: the one with the
most sources there (the lowest of them on a tie), unless a library lists the header among its
sources, which makes it that library's. Headers in a tests/ or testing/ folder
are the shared test helpers and are not checked. Prints each offending include and exits 1.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
LIBRARY_TYPES = {"STATIC_LIBRARY", "OBJECT_LIBRARY", "SHARED_LIBRARY", "INTERFACE_LIBRARY"}
HEADER_EXTS = (".h", ".hpp")
PLATFORM_FOLDERS = {"linux", "win", "mbedtls"}


class Target:
    def __init__(self, name, kind, directory):
        self.name = name
        self.kind = kind
        self.dir = directory
        self.declared = False
        self.sources = []
        self.links = []


def read_targets(path):
    targets = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            word, _, rest = line.rstrip("\n").partition(" ")
            if word == "target":
                name, kind, directory = rest.split(" ", 2)
                current = targets.setdefault(name, Target(name, kind, directory))
            elif word == "src":
                current.sources.append(os.path.normpath(rest))
            elif word == "link":
                current.links.append(rest)
            elif word == "declared":
                current.declared = True
    for t in targets.values():
        t.links = [l for l in t.links if l in targets]
    return targets


def closures(targets):
    """Every target's libraries, direct and indirect; also the cycles found among them."""
    result = {}
    for name in targets:
        seen = set()
        stack = list(targets[name].links)
        while stack:
            n = stack.pop()
            if n not in seen:
                seen.add(n)
                stack.extend(targets[n].links)
        result[name] = seen
    cycles = sorted(n for n, c in result.items() if n in c and targets[n].kind in LIBRARY_TYPES)
    return result, cycles


def in_tests_folder(path):
    return bool({"tests", "testing"} & set(path.split(os.sep)))


class Owners:
    """Which library a header of the tree belongs to."""

    def __init__(self, targets, deps):
        self.deps = deps
        self.by_dir = {}  # folder -> libraries with sources in it or below it
        self.stems = {}  # library -> (folder, file stem) of its sources
        self.counts = {}  # (folder, library) -> how many of its sources sit there
        self.listed = {}  # header -> the library that lists it among its sources
        for t in targets.values():
            if t.kind not in LIBRARY_TYPES:
                continue
            stems = set()
            for src in t.sources:
                if in_tests_folder(src):
                    continue
                if src.endswith(HEADER_EXTS):
                    self.listed[src] = t.name
                    continue
                folder = os.path.dirname(src)
                stems.add(os.path.splitext(os.path.basename(src))[0])
                folders = [folder]
                # Sources in a platform subfolder implement the headers of the folder above.
                if os.path.basename(folder) in PLATFORM_FOLDERS:
                    folders.append(os.path.dirname(folder))
                for f in folders:
                    self.by_dir.setdefault(f, set()).add(t.name)
                    self.counts[f, t.name] = self.counts.get((f, t.name), 0) + 1
            self.stems[t.name] = stems

    def owner(self, header):
        """The owning library, a set of candidates (any of which may be used), or None."""
        if header in self.listed:
            return {self.listed[header]}
        libs = self.by_dir.get(os.path.dirname(header))
        if not libs:
            return None
        if len(libs) == 1:
            return set(libs)
        stem = os.path.splitext(os.path.basename(header))[0]
        named = {l for l in libs if stem in self.stems[l]}
        if len(named) == 1:
            return named
        folder = os.path.dirname(header)
        most = max(self.counts.get((folder, l), 0) for l in libs)
        main = {l for l in libs if self.counts.get((folder, l), 0) == most}
        lowest = {l for l in main if all(l in self.deps[o] for o in main if o != l)}
        return lowest or main


def resolve(include, quoted, includer, roots):
    candidates = [os.path.dirname(includer)] if quoted else []
    for base in candidates + roots:
        path = os.path.normpath(os.path.join(base, include))
        if os.path.isfile(path):
            return path
    return None


def files_of(target, owners, all_headers):
    files = [s for s in target.sources if os.path.isfile(s)]
    if target.kind in LIBRARY_TYPES:
        files += [h for h in all_headers if owners.owner(h) == {target.name}]
    return sorted(set(files))


LAYOUT_ROW = re.compile(r"^\|\s*`(\w+)`\s*\|\s*`([^`]*)`\s*\|([^|]*)\|")


def read_layout(readme):
    """The rows of the Layout section's table: library -> [(folder, set of links)]."""
    rows = {}
    section = False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                section = line.strip() == "## Layout"
                continue
            m = LAYOUT_ROW.match(line) if section else None
            if m:
                links = {"nb_" + n.strip() for n in m.group(3).split(",") if n.strip() not in ("", "–")}
                rows.setdefault(m.group(1), []).append((m.group(2).rstrip("/"), links))
    return rows


def check_layout(readme, targets, deps):
    """What in the Layout table differs from the libraries the build declares."""
    declared = {n: t for n, t in targets.items() if t.declared}
    root = os.path.dirname(os.path.abspath(readme))
    rows = read_layout(readme)
    name = os.path.basename(readme)
    problems = []
    for lib in sorted(set(declared) - set(rows)):
        problems.append(f"{name}: {lib} is missing from the Layout table")
    for lib in sorted(rows):
        if lib not in declared:
            problems.append(f"{name}: {lib} of the Layout table is no library of the build")
            continue
        if len(rows[lib]) > 1:
            problems.append(f"{name}: {lib} has {len(rows[lib])} rows in the Layout table")
        folder, links = rows[lib][0]
        t = declared[lib]
        actual = os.path.relpath(t.dir, root)
        if folder != actual:
            problems.append(f"{name}: {lib} lies in {actual}, not {folder}")
        direct = {l for l in t.links if l in declared}
        nearest = {l for l in direct if not any(l in deps[o] for o in direct if o != l)}
        if links != nearest:
            short = lambda s: ", ".join(sorted(n[3:] for n in s)) or "nothing"
            problems.append(f"{name}: {lib} links {short(nearest)}; the Layout table says "
                            f"{short(links)}")
    return problems


def check(layering, roots, out=sys.stdout, layout=None):
    targets = read_targets(layering)
    deps, cycles = closures(targets)
    owners = Owners(targets, deps)
    roots = [os.path.abspath(r) for r in roots]
    problems = [f"{n}: part of a cycle of libraries" for n in cycles]
    if layout:
        problems += check_layout(layout, targets, deps)

    all_headers = []
    for folder in owners.by_dir:
        if os.path.isdir(folder):
            all_headers += [os.path.join(folder, f) for f in os.listdir(folder)
                            if f.endswith(HEADER_EXTS)]

    for t in sorted(targets.values(), key=lambda t: t.name):
        if t.kind == "INTERFACE_LIBRARY":
            continue
        for path in files_of(t, owners, all_headers):
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                continue
            for m in INCLUDE.finditer(text):
                header = resolve(m.group(2), m.group(1) == '"', path, roots)
                if not header or in_tests_folder(header):
                    continue
                libs = owners.owner(header)
                if not libs or t.name in libs or libs & deps[t.name]:
                    continue
                line = text.count("\n", 0, m.start()) + 1
                problems.append(f"{path}:{line}: {t.name} includes <{m.group(2)}> of "
                                f"{' or '.join(sorted(libs))}, which it does not link")
    for p in problems:
        print(p, file=out)
    return not problems


if __name__ == "__main__":
    args = sys.argv[1:]
    layout = None
    if len(args) > 2 and args[1] == "--layout":
        layout = args[2]
        del args[1:3]
    if len(args) < 2:
        sys.exit(__doc__)
    sys.exit(0 if check(args[0], args[1:], layout=layout) else 1)
