#!/usr/bin/env python3
"""Fails when a file of a target includes a header of one of the project's libraries that
the target does not name among its own link libraries (PUBLIC or PRIVATE). CMake would let
it compile whenever the library comes along as some dependency's public dependency; this
makes every layer say what it uses.

    include_check.py --source-dir DIR --binary-dir DIR <targets.txt> <stamp>

targets.txt is written by cmake/SfIncludeCheck.cmake: for each target, its sources, its
include folders and the libraries it links, as CMake recorded them. A header belongs to
the target of the deepest folder that holds it: a public include folder, or for the target
being checked its own folder and private include folders (and any header it lists among
its sources). The files checked for a target are its
sources, the headers they reach through its own include folders or their own folder, and,
for a library, every header of its public include folder. Exit status 1 lists every
offending include; on success the stamp file is touched.
"""
import argparse
import functools
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
HEADER_SUFFIXES = (".h", ".hpp")
# Names in link items: target names, possibly inside generator expressions.
NAME = re.compile(r"[A-Za-z0-9_.+-]+")


class Target:
    def __init__(self, name):
        self.name = name
        self.sources = []
        self.include_dirs = []
        self.interface_include_dirs = []
        self.links = []
        self.interface_links = []
        self.source_dir = None


def read_targets(path):
    targets = {}
    current = None
    keys = {
        "SOURCES": "sources",
        "INCLUDE_DIRECTORIES": "include_dirs",
        "INTERFACE_INCLUDE_DIRECTORIES": "interface_include_dirs",
        "LINK_LIBRARIES": "links",
        "INTERFACE_LINK_LIBRARIES": "interface_links",
    }
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("\t")
            if key == "target":
                current = targets.setdefault(value, Target(value))
            elif key == "SOURCE_DIR" and current is not None:
                current.source_dir = value
            elif key in keys and current is not None:
                getattr(current, keys[key]).append(value)
    return targets


def plain_dirs(values):
    """The folders of an include list, from BUILD_INTERFACE expressions too."""
    out = []
    for value in values:
        m = re.fullmatch(r"\$<BUILD_INTERFACE:(.*)>", value)
        if m:
            value = m.group(1)
        if value.startswith("$<") or not os.path.isabs(value):
            continue
        out.append(os.path.realpath(value))
    return out


@functools.lru_cache(maxsize=None)
def real_path(path):
    return os.path.realpath(path)


@functools.lru_cache(maxsize=None)
def is_file(path):
    return os.path.isfile(path)


def within(path, folders):
    return any(path == d or path.startswith(d + os.sep) for d in folders)


class Checker:
    def __init__(self, targets, source_dir, binary_dir):
        self.targets = targets
        self.tree = [os.path.realpath(source_dir), os.path.realpath(binary_dir)]
        self.includes_of = {}
        self.resolved = {}
        # The project's own public include folders, each with the targets that offer it, in
        # the order a search meets them; and the folders that say whose a file is (a link in
        # an include folder counts as the folder it points to).
        self.roots = []
        self.owned_dirs = defaultdict(set)
        for t in targets.values():
            for d in plain_dirs(t.interface_include_dirs):
                if within(d, self.tree):
                    self.roots.append((d, t.name))
                    for real in expanded(d):
                        self.owned_dirs[real].add(t.name)

    def declared(self, target):
        items = target.links + (target.interface_links if not target.links else [])
        names = {target.name}
        for item in items:
            for name in NAME.findall(item):
                if name in self.targets:
                    names.add(name)
        return names

    def includes(self, path):
        if path not in self.includes_of:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            self.includes_of[path] = [(m.start(), m.group(1), m.group(2)) for m in INCLUDE.finditer(text)]
        return self.includes_of[path]

    def owners(self, path, own_dirs, target):
        """The targets a file belongs to: those of the deepest folder that holds it, where the
        target's own folders (its sources' folder, its private include folders) count for it
        and a public include folder wins a tie."""
        best, names = None, set()
        candidates = [(d, (target.name,), 0) for d in own_dirs]
        candidates += [(d, tuple(n), 1) for d, n in self.owned_dirs.items()]
        for d, found, public in candidates:
            if not within(path, [d]):
                continue
            key = (len(d), public)
            if best is None or key > best:
                best, names = key, set(found)
            elif key == best:
                names |= set(found)
        return names

    def resolve(self, path, kind, header, search):
        if kind == '"':
            local = os.path.join(os.path.dirname(path), header)
            if is_file(local):
                return real_path(local)
        key = (header, search)
        if key not in self.resolved:
            self.resolved[key] = next((real_path(os.path.join(d, header)) for d in search
                                       if is_file(os.path.join(d, header))), None)
        return self.resolved[key]

    def check(self, target):
        private_dirs = plain_dirs(target.include_dirs)
        public_dirs = plain_dirs(target.interface_include_dirs)
        own_dirs = [os.path.realpath(target.source_dir)] if target.source_dir else []
        own_dirs += [r for d in private_dirs if d not in public_dirs for r in expanded(d)]
        search = tuple(private_dirs + public_dirs + [d for d, _ in self.roots])
        declared = self.declared(target)
        files = [os.path.realpath(s) for s in target.sources if not s.startswith("$<")]
        files = [f for f in files if f.endswith((".c", ".cc", ".cpp") + HEADER_SUFFIXES) and os.path.isfile(f)]
        # A header listed among a target's sources is the target's, wherever it lies.
        listed = set(files)
        # A library's public headers are checked with it, whether or not its sources use them.
        for d in public_dirs:
            if os.path.basename(d) == "include" and within(d, self.tree[:1]):
                for root, _, names in os.walk(d):
                    files.extend(os.path.join(root, n) for n in sorted(names) if n.endswith(HEADER_SUFFIXES))
        seen = set()
        problems = []
        while files:
            path = files.pop()
            if path in seen:
                continue
            seen.add(path)
            for offset, kind, header in self.includes(path):
                found = self.resolve(path, kind, header, search)
                if found is None or not within(found, self.tree):
                    continue
                owners = self.owners(found, own_dirs, target)
                if found in listed or not owners or target.name in owners:
                    files.append(found)
                elif not declared.intersection(owners):
                    problems.append(f"{path}:{self.line_of(path, offset)}: {target.name} includes \"{header}\" of "
                                    f"{' or '.join(sorted(owners))}, which it does not declare")
        return problems

    @staticmethod
    def line_of(path, offset):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read(offset).count("\n") + 1


def expanded(folder):
    """The folder, and the folders its links to folders point to."""
    out = [folder]
    try:
        for entry in os.scandir(folder):
            if entry.is_symlink() and entry.is_dir():
                out.append(os.path.realpath(entry.path))
    except OSError:
        pass
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--binary-dir", required=True)
    parser.add_argument("targets")
    parser.add_argument("stamp")
    args = parser.parse_args()
    targets = read_targets(args.targets)
    checker = Checker(targets, args.source_dir, args.binary_dir)
    problems = []
    for name in sorted(targets):
        problems.extend(checker.check(targets[name]))
    if problems:
        print("\n".join(sorted(set(problems))), file=sys.stderr)
        print(f"include check: {len(set(problems))} includes of libraries not declared by their target "
              "(link the library in the target's CMakeLists.txt, or drop the include)", file=sys.stderr)
        return 1
    with open(args.stamp, "w", encoding="utf-8") as f:
        f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
