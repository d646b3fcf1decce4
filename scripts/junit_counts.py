#!/usr/bin/env python3
"""Reads a JUnit report written by `ctest --output-junit` and prints three things, one per
line: the number of tests that passed, the number that failed, then the name of each failed test
(one per line). Skipped tests count as neither. Exits 1 when the report is missing or unreadable.
"""

import sys
import xml.etree.ElementTree as ElementTree


def main(path: str) -> int:
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as e:
        print(f"junit_counts: {path}: {e}", file=sys.stderr)
        return 1
    passed, failed = 0, []
    for case in root.iter("testcase"):
        status = case.get("status", "")
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed.append(case.get("name", "?"))
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            continue
        else:
            passed += 1
    print(passed)
    print(len(failed))
    for name in failed:
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
