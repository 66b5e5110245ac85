#!/usr/bin/python3
"""Prints each Markdown file's lines and the lengths of its sentences.

    /usr/bin/python3 scripts/doc-figures.py README.md docs/*.md

Prose (paragraphs and list items) and table cells are split into sentences
at '.', '!' or '?' before a blank and a capital, a digit or a quote; code
blocks and headings are left out. A sentence's length is its words. The
figures are the prose's; a table cell's longest sentence is given apart,
as most cells are a name or a number.
"""
import re
import statistics
import sys

SENTENCE_END = re.compile(r"(?<=[.!?])\s+(?=[A-Z`(\"*\d[])")
LIST_ITEM = re.compile(r"([-*]|\d+\.) ")


def passages(text):
    """Paragraphs, list items and table cells, each as one line of text and
    whether it is a cell."""
    block, fenced = [], False
    for line in text.splitlines() + [""]:
        stripped = line.strip()
        if stripped.startswith("```"):
            fenced = not fenced
            continue
        if fenced or (line.startswith("    ") and not block):
            continue
        if not stripped or stripped.startswith(("#", "|")) or LIST_ITEM.match(stripped):
            if block:
                yield " ".join(block), False
            block = []
            if stripped.startswith("|") and not re.fullmatch(r"[|:\- ]+", stripped):
                yield from ((cell.strip(), True) for cell in stripped.strip("|").split("|"))
            if not stripped or stripped.startswith(("#", "|")):
                continue
            stripped = LIST_ITEM.sub("", stripped, count=1)
        block.append(stripped)


def sentence_lengths(text, cells):
    return [len(s.split()) for p, cell in passages(text) if cell == cells for s in SENTENCE_END.split(p) if s.split()]


for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lengths = sentence_lengths(text, False)
    in_cells = sentence_lengths(text, True)
    print("%s: %d lines; prose: %d sentences, median %g words, %d over 25, %d over 80, longest %d;"
          " tables: longest %d" % (
              path, len(text.splitlines()), len(lengths), statistics.median(lengths) if lengths else 0,
              sum(n > 25 for n in lengths), sum(n > 80 for n in lengths), max(lengths, default=0),
              max(in_cells, default=0)))
