#!/usr/bin/python3
"""Reads a Debian copyright file as the machine-readable format, strictly (a parser warning counts
as an error), and checks that every Files paragraph names its holders and that each licence it
names has its text, in the paragraph or in a stand-alone License paragraph.

    check_copyright.py FILE     prints each problem; exits 0 when there is none, else 1
"""
import re
import sys
import warnings

from debian import copyright


def problems_of(path):
    with open(path, encoding="utf-8") as f:
        try:
            parsed = copyright.Copyright(f, strict=True)
        except (copyright.Error, ValueError, Warning) as e:
            return [f"not in the machine-readable format: {e}"]
    texts = {p.license.synopsis for p in parsed.all_license_paragraphs() if p.license.text}
    found = []
    for paragraph in parsed.all_files_paragraphs():
        files = " ".join(paragraph.files)
        if not (paragraph.copyright or "").strip():
            found.append(f"Files: {files} names no copyright holder")
        licence = paragraph.license
        if licence.text:
            continue
        for name in re.split(r"\s+(?:and|or)\s+", licence.synopsis):
            if name not in texts:
                found.append(f"Files: {files} names the licence {name!r} without its text")
    return found


def main():
    warnings.simplefilter("error")
    found = problems_of(sys.argv[1])
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
