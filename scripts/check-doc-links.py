#!/usr/bin/env python3
"""Checks that every relative Markdown link (and its #anchor) in the tree resolves."""
import os, re, subprocess, sys

root = subprocess.check_output(["git", "rev-parse", "--show-toplevel"], text=True).strip()
files = subprocess.check_output(["git", "ls-files", "--cached", "--others", "--exclude-standard", "*.md"], cwd=root, text=True).split()
link = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)")

def slug(heading):
    h = heading.strip().lower()
    h = re.sub(r"[^\w\- ]", "", h)
    return h.replace(" ", "-")

def anchors(path):
    out = set()
    in_code = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            in_code = not in_code
        if not in_code and re.match(r"#{1,6} ", line):
            out.add(slug(line.lstrip("#")))
    return out

bad = 0
for f in files:
    p = os.path.join(root, f)
    if not os.path.exists(p):
        continue
    text = open(p, encoding="utf-8").read()
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    for target in link.findall(text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, frag = target.partition("#")
        dest = os.path.normpath(os.path.join(os.path.dirname(p), path)) if path else p
        if not os.path.exists(dest):
            print(f"{f}: missing {target}"); bad += 1; continue
        if frag and dest.endswith(".md") and frag not in anchors(dest):
            print(f"{f}: no heading #{frag} in {os.path.relpath(dest, root)}"); bad += 1
print(f"{bad} broken link(s) in {len(files)} Markdown files")
sys.exit(1 if bad else 0)
