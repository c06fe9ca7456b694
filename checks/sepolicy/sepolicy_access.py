#!/usr/bin/python3
"""Usage: sepolicy_access.py POLICY ROW...

Checks who a compiled policy lets do each thing of a table, directly (the allow rules' sources,
attributes expanded). Each ROW is WHAT|PERMISSIONS|TYPES|WHO:
  WHAT         what the row tells, as the docs name it ("read vendor.devcfg.status");
  PERMISSIONS  CLASS:PERM,PERM... separated by spaces: any of them counts;
  TYPES        the target types, separated by spaces;
  WHO          every domain that may, separated by spaces: a name (a domain or an attribute), or
               A-B, A's domains that are not B's; empty: none.
Prints each row with its domains; fails, naming each difference, unless every row's domains are
exactly WHO's.
"""
import sys

import setools

from sepolicy_reach import expand, sources


def who(policy, words):
    found = set()
    for word in words:
        plus, _, minus = word.partition("-")
        found |= expand(policy, plus) - (expand(policy, minus) if minus else set())
    return found


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    policy = setools.SELinuxPolicy(sys.argv[1])
    faults = []
    for row in sys.argv[2:]:
        what, permissions, types, expected = row.split("|")
        domains = set()
        for permission in permissions.split():
            tclass, _, perms = permission.partition(":")
            domains |= sources(policy, types.split(), tclass, perms.split(","))
        want = who(policy, expected.split())
        if domains != want:
            faults.append(f"{what}: the policy lets {', '.join(sorted(domains)) or 'no domain'}; "
                          f"the table says {', '.join(sorted(want)) or 'no domain'} "
                          f"(more: {', '.join(sorted(domains - want)) or 'none'}; "
                          f"fewer: {', '.join(sorted(want - domains)) or 'none'})")
        else:
            print(f"{what}: {', '.join(sorted(domains)) or 'no domain'}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
