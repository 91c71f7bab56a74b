#!/usr/bin/env python3
"""The layering check: every arrow between folders points down the allowed list.

It reads the build's target graph (CMake's --graphviz output over a configured build folder) and the quoted
includes of every source and header, resolved as the compiler resolves them (the include folders of
compile_commands.json), and fails on
  - a source or header in no folder of layers.txt (a new folder must say what it may use);
  - an include it cannot place: found neither beside the file, nor on its include path, nor on any include
    folder of the build (so a header that reaches three floors up through another module's path is seen);
  - a cycle among the libraries, or among the folders once test and tool folders are left aside;
  - an include of another folder's src/ (a module's internals are its own);
  - an arrow (a link or an include) from one folder to another that layers.txt does not allow.

  check.py [--source DIR] [--build DIR] [--layers FILE] [--graph FILE.dot] [--overlay TREE_PATH FILE]...

--overlay reads FILE in place of the tree's TREE_PATH (a changed copy of a source, so a change is checked
without writing into the tree). Exit status 0 when clean, 1 with one line per fault otherwise.
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from collections import defaultdict

SOURCE_EXTS = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inl')
SKIP_DIRS = {'build', '.git', '.ci'}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# The commands that define a target with a literal name: CMake's own and the project's wrappers.
DEFINE_RE = re.compile(r'^\s*(add_library|add_executable|telvio_add_test|telvio_add_benchmark|telvio_add_fuzzer|'
                       r'telvio_add_resource_module)\(\s*([A-Za-z0-9_.+-]+)', re.M)


class Layers:
    """layers.txt: one line per folder, `folder: the folders it may use`. A folder's line covers its
    subfolders unless one has a line of its own. A use names one folder (`framework/core`), or a folder and
    every folder under it (`platform/*`), or another folder's internals (`platform/win32/src`, for a fuzzer of
    an internal reader); `*` alone lets a folder use every other (the benchmarks, the tools)."""

    def __init__(self, path):
        self.allowed = {}
        self.exempt = set()
        folder = None
        with open(path, encoding='utf-8') as f:
            for number, raw in enumerate(f, 1):
                line = raw.split('#', 1)[0].rstrip()
                if not line.strip():
                    continue
                if line[0].isspace() and folder is not None:
                    words = line.split()  # a continuation of the line above
                elif ':' in line:
                    folder, uses = line.split(':', 1)
                    folder = folder.strip().rstrip('/')
                    if folder in self.allowed:
                        raise SystemExit(f'{path}:{number}: {folder} has a line already')
                    self.allowed[folder] = []
                    words = uses.split()
                else:
                    raise SystemExit(f'{path}:{number}: expected "folder: folders it may use"')
                if '*' in words:
                    self.exempt.add(folder)
                    words.remove('*')
                self.allowed[folder] += [w.rstrip('/') for w in words]
        self.folders = sorted(self.allowed, key=len, reverse=True)
        self.order = list(self.allowed)

    def upward_uses(self):
        """Uses of a folder listed above the user: the list is kept top down, so its arrows cannot cycle."""
        faults = []
        for at, folder in enumerate(self.order):
            above = self.order[:at]
            for use in self.allowed[folder]:
                if use.endswith('/src'):
                    continue
                if use.endswith('/*'):
                    named = [f for f in above if f == use[:-2] or f.startswith(use[:-1])]
                else:
                    named = [use] if use in above else []
                faults += [f'layers.txt: {folder} may use {n}, which is listed above it' for n in named]
        return faults

    def module(self, rel):
        """The folder of layers.txt that owns a tree-relative path, or None outside every listed folder."""
        for folder in self.folders:
            if rel == folder or rel.startswith(folder + '/'):
                return folder
        return None

    def allows(self, frm, to):
        if frm == to or frm in self.exempt:
            return True
        for use in self.allowed[frm]:
            if use.endswith('/*') and (to == use[:-2] or to.startswith(use[:-1])):
                return True
            if to == use:
                return True
        return False

    def allows_src(self, frm, owner):
        return frm is not None and owner + '/src' in self.allowed.get(frm, [])


TEST_DIRS = {'tests', 'testdata', 'testsupport'}


def is_test_path(rel):
    return any(part in TEST_DIRS for part in rel.split('/')[:-1])


def walk_sources(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        dirnames[:] = [d for d in dirnames if not (rel_dir == '.' and d in SKIP_DIRS) and not d.startswith('.')]
        for name in filenames:
            if name.endswith(SOURCE_EXTS):
                yield os.path.normpath(os.path.join(rel_dir, name))


def include_dirs_of(entry):
    args = entry.get('arguments') or shlex.split(entry['command'])
    dirs = []
    i = 0
    while i < len(args):
        a = args[i]
        for flag in ('-I', '-isystem', '-iquote'):
            if a == flag and i + 1 < len(args):
                dirs.append(args[i + 1])
                i += 1
                break
            if a.startswith(flag) and len(a) > len(flag):
                dirs.append(a[len(flag):])
                break
        i += 1
    return [os.path.normpath(os.path.join(entry['directory'], d)) for d in dirs]


def object_of(entry):
    args = entry.get('arguments') or shlex.split(entry['command'])
    return entry.get('output') or (args[args.index('-o') + 1] if '-o' in args else '')


class Tree:
    def __init__(self, root, build, overlays, layers):
        self.root = os.path.realpath(root)
        self.build = os.path.realpath(build)
        self.overlays = {os.path.normpath(k): v for k, v in overlays}
        with open(os.path.join(self.build, 'compile_commands.json'), encoding='utf-8') as f:
            self.commands = json.load(f)
        # The include folders a file is compiled with; a header takes those of the sources of its folder.
        self.dirs_of_file = {}
        dirs_of_folder = defaultdict(list)
        dirs_of_module = defaultdict(list)
        for entry in self.commands:
            src = os.path.realpath(os.path.join(entry['directory'], entry['file']))
            if not src.startswith(self.root + '/'):
                continue
            rel = os.path.relpath(src, self.root)
            dirs = include_dirs_of(entry)
            self.dirs_of_file[rel] = dirs
            for known in (dirs_of_folder[os.path.dirname(rel)], dirs_of_module[layers.module(rel)]):
                for d in dirs:
                    if d not in known:
                        known.append(d)
        self.dirs_of_folder = dirs_of_folder
        self.dirs_of_module = dirs_of_module
        self.layers = layers
        # Every include folder the build uses inside the tree, for files that are compiled elsewhere (the fuzz
        # preset) or reach a header only through an includer's path.
        self.all_dirs = []
        for dirs in self.dirs_of_file.values():
            for d in dirs:
                if d.startswith(self.root + '/') and d not in self.all_dirs:
                    self.all_dirs.append(d)
        # Last, the folders of compiled sources: another preset's target may put one on its path (a fuzzer
        # beside the reader it drives).
        for rel in self.dirs_of_file:
            d = os.path.join(self.root, os.path.dirname(rel))
            if d not in self.all_dirs:
                self.all_dirs.append(d)

    def text(self, rel):
        path = self.overlays.get(rel, os.path.join(self.root, rel))
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read()

    def search_dirs(self, rel):
        """A source's own include folders; a header takes those of the sources beside it, else of its module."""
        if rel in self.dirs_of_file:
            return self.dirs_of_file[rel]
        if os.path.dirname(rel) in self.dirs_of_folder:
            return self.dirs_of_folder[os.path.dirname(rel)]
        return self.dirs_of_module.get(self.layers.module(rel), [])

    def resolve(self, rel, name):
        """The tree-relative file an include names, as the compiler finds it; None outside the tree, and
        UNPLACED when nothing the build knows holds it."""
        for base in [os.path.join(self.root, os.path.dirname(rel))] + self.search_dirs(rel):
            candidate = os.path.realpath(os.path.join(base, name))
            if os.path.isfile(candidate):
                if candidate.startswith(self.root + '/'):
                    return os.path.relpath(candidate, self.root)
                return None
        # Not found on the include path: a path spelt from the top of the tree still names its folder.
        candidate = os.path.normpath(name)
        if os.path.isfile(os.path.join(self.root, candidate)):
            return candidate
        # Another module's include folder: the file reaches it only through whoever includes it (or is built
        # by another preset); the arrow is the file's own.
        found = [os.path.relpath(os.path.realpath(os.path.join(d, name)), self.root) for d in self.all_dirs
                 if os.path.isfile(os.path.join(d, name))]
        if found:
            frm = self.layers.module(rel)
            allowed = [f for f in found if frm is not None and self.layers.allows(frm, self.layers.module(f))]
            return (allowed or found)[0]
        return UNPLACED


UNPLACED = object()


def src_owner(rel):
    """The folder whose internals a path lies in (the part before its src/), or None."""
    parts = rel.split('/')
    if 'src' in parts[:-1]:
        return '/'.join(parts[:parts.index('src')])
    return None


def check_includes(tree, layers, faults, arrows):
    files = set(walk_sources(tree.root)) | set(tree.overlays)
    for rel in sorted(files):
        frm = layers.module(rel)
        if frm is None:
            faults.append(f'{rel}: in no folder of layers.txt')
        for name in INCLUDE_RE.findall(tree.text(rel)):
            target = tree.resolve(rel, name)
            if target is UNPLACED:
                faults.append(f'{rel}: includes "{name}", which no folder of the tree or the build holds')
                continue
            if target is None:
                continue
            owner = src_owner(target)
            if owner and not rel.startswith(owner + '/') and not layers.allows_src(frm, owner):
                faults.append(f'{rel}: includes "{name}", inside {owner}/src/')
            to = layers.module(target)
            if frm is None or to is None or frm == to:
                continue
            if is_test_path(rel):
                continue
            arrows[(frm, to)].append(f'{rel} includes "{name}"')
            if not layers.allows(frm, to):
                faults.append(f'{rel}: includes "{name}": {frm} may not use {to}')


def graphviz_graph(build):
    with tempfile.TemporaryDirectory(prefix='layering-') as out:
        dot = os.path.join(out, 'targets.dot')
        subprocess.run(['cmake', f'--graphviz={dot}', build], check=True, stdout=subprocess.DEVNULL)
        return read_graph(dot)


def read_graph(dot):
    names, edges = {}, []
    with open(dot, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'\s*"(node\d+)" \[ label = "([^"]+)"', line)
            if m:
                names[m.group(1)] = m.group(2)
                continue
            m = re.match(r'\s*"(node\d+)" -> "(node\d+)"', line)
            if m:
                edges.append((m.group(1), m.group(2)))
    graph = defaultdict(set)
    for a, b in edges:
        graph[names[a]].add(names[b])
    for name in names.values():
        graph.setdefault(name, set())
    return graph


def target_folders(tree):
    """Where each target is defined: the compile lines' object paths, and the CMake files for the rest."""
    folders = {}
    sources = defaultdict(list)
    for entry in tree.commands:
        m = re.match(r'(?:.*/)?CMakeFiles/([^/]+)\.dir/', object_of(entry))
        src = os.path.realpath(os.path.join(entry['directory'], entry['file']))
        if m and src.startswith(tree.root + '/'):
            sources[m.group(1)].append(os.path.relpath(src, tree.root))
    # A compiled target lives in the folder that holds all its sources (a library defined by its parent's file).
    for target, files in sources.items():
        folders[target] = os.path.commonpath([os.path.dirname(f) for f in files])
    for dirpath, dirnames, filenames in os.walk(tree.root):
        rel_dir = os.path.relpath(dirpath, tree.root)
        dirnames[:] = [d for d in dirnames if not (rel_dir == '.' and d in SKIP_DIRS) and not d.startswith('.')]
        for name in filenames:
            if name == 'CMakeLists.txt' or name.endswith('.cmake'):
                with open(os.path.join(dirpath, name), encoding='utf-8') as f:
                    for _, target in DEFINE_RE.findall(f.read()):
                        folders.setdefault(target, '' if rel_dir == '.' else rel_dir)
    return folders


def cycles(graph):
    """The strongly connected components of more than one node (Tarjan, iterative)."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = [0]
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    component.append(top)
                    if top == node:
                        break
                if len(component) > 1:
                    result.append(sorted(component))
    return result


def check_targets(tree, layers, graph, faults, arrows):
    folders = target_folders(tree)
    # Test programs and their fixtures link what they test and the harness; they are not layers.
    testing = {t for t, deps in graph.items() if any(d.startswith('GTest::') for d in deps)}
    for component in cycles({t: {d for d in deps if d in graph} for t, deps in graph.items()}):
        faults.append('libraries link in a cycle: ' + ' -> '.join(component))
    for target, deps in sorted(graph.items()):
        if target in testing or target not in folders:
            continue
        frm = layers.module(folders[target])
        if frm is None or is_test_path(folders[target] + '/x'):
            continue
        for dep in sorted(deps):
            if dep not in folders:
                continue
            to = layers.module(folders[dep])
            if to is None or to == frm:
                continue
            arrows[(frm, to)].append(f'{target} links {dep}')
            if not layers.allows(frm, to):
                faults.append(f'{target} ({folders[target]}) links {dep} ({folders[dep]}): {frm} may not use {to}')


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--source', default=os.path.normpath(os.path.join(here, '..', '..')))
    parser.add_argument('--build', default=None)
    parser.add_argument('--layers', default=os.path.join(here, 'layers.txt'))
    parser.add_argument('--graph', default=None, help='a --graphviz file of the build (made when not given)')
    parser.add_argument('--overlay', nargs=2, action='append', default=[], metavar=('TREE_PATH', 'FILE'))
    parser.add_argument('--arrows', action='store_true', help='print every arrow between folders and why')
    args = parser.parse_args()
    build = args.build or os.path.join(args.source, 'build', 'default')

    layers = Layers(args.layers)
    tree = Tree(args.source, build, args.overlay, layers)
    faults = layers.upward_uses()
    arrows = defaultdict(list)
    check_includes(tree, layers, faults, arrows)
    graph = read_graph(args.graph) if args.graph else graphviz_graph(build)
    check_targets(tree, layers, graph, faults, arrows)
    folder_graph = defaultdict(set)
    for frm, to in arrows:
        folder_graph[frm].add(to)
        folder_graph.setdefault(to, set())
    for component in cycles(folder_graph):
        why = [f'{a} -> {b}: {arrows[(a, b)][0]}' for a in component for b in component if (a, b) in arrows]
        faults.append('folders use each other in a cycle: ' + ', '.join(component) + ' (' + '; '.join(why) + ')')

    if args.arrows:
        for (frm, to), why in sorted(arrows.items()):
            print(f'{frm} -> {to}  ({len(why)}: {why[0]})')
    for fault in faults:
        print('layering:', fault)
    sys.stdout.flush()
    if faults:
        print(f'layering: {len(faults)} fault(s); tools/layering/layers.txt says what each folder may use',
              file=sys.stderr)
        return 1
    print(f'layering: clean ({len(arrows)} arrows between {len(folder_graph)} folders)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
