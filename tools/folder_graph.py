#!/usr/bin/env python3
"""Prints which folders of src/ include headers of which others, and fails
when two folders depend on each other, directly or round a longer loop.

    python3 tools/folder_graph.py [src-folder]

Each line is "folder -> folders it includes from". A loop is printed with one
include that makes each of its edges, and the exit status is 1.
"""

import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def sources(root):
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith((".h", ".cpp")):
                yield os.path.relpath(os.path.join(folder, name), root)


def folder_of(path):
    return os.path.dirname(path) or "."


def include_graph(root):
    """Edges between folders, each with the first include that makes it."""
    files = list(sources(root))
    by_name = defaultdict(list)
    for path in files:
        by_name[os.path.basename(path)].append(path)
    edges = defaultdict(dict)
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8") as text:
            for line in text:
                match = INCLUDE.match(line)
                if not match:
                    continue
                wanted = match.group(1)
                # "store/chatsession.h" from anywhere, or "chatsession.h"
                # next to the file that includes it.
                here = os.path.normpath(os.path.join(folder_of(path), wanted))
                if here in files:
                    target = here
                else:
                    found = [p for p in by_name[os.path.basename(wanted)] if p == wanted or p.endswith("/" + wanted)]
                    if not found:
                        continue  # generated, or not ours
                    target = found[0]
                source_folder, target_folder = folder_of(path), folder_of(target)
                if source_folder != target_folder:
                    edges[source_folder].setdefault(target_folder, f"{path} -> {target}")
    return edges


def loops(edges):
    """Every strongly connected group of more than one folder (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in edges.get(node, {}):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    nodes = set(edges) | {t for targets in edges.values() for t in targets}
    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return groups


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    edges = include_graph(root)
    for folder in sorted(edges):
        print(f"{folder} -> {' '.join(sorted(edges[folder]))}")
    found = loops(edges)
    for group in found:
        print(f"loop between {', '.join(group)}:", file=sys.stderr)
        for source in group:
            for target, why in sorted(edges[source].items()):
                if target in group:
                    print(f"  {why}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
