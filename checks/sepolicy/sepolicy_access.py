#!/usr/bin/python3
"""Usage: sepolicy_access.py POLICY [--docs FILE] ROW...

Checks who a compiled policy lets do each thing of a table, directly (the allow rules' sources,
attributes expanded). Each ROW is WHAT|PERMISSIONS|TYPES|WHO:
  WHAT         what the row tells, as the docs name it ("read vendor.devcfg.status");
  PERMISSIONS  CLASS:PERM,PERM... separated by spaces: any of them counts;
  TYPES        the target types, separated by spaces;
  WHO          every domain that may, separated by spaces: a name (a domain or an attribute), or
               A-B, A's domains that are not B's; empty: none.
Prints each row with its domains; fails, naming each difference, unless every row's domains are
exactly WHO's.

With --docs FILE, the rows are also those of FILE's table headed "| | user build | ...": each
ROW has the one line of it whose first cell is WHAT (backquotes aside, and maybe followed by a
remark in parentheses), the table has no other lines, and the user build's cell names every
domain that WHO names and no domain that the policy does not give the access.
"""
import re
import sys

import setools

from sepolicy_reach import expand, sources


def who(policy, words):
    found = set()
    for word in words:
        plus, _, minus = word.partition("-")
        found |= expand(policy, plus) - (expand(policy, minus) if minus else set())
    return found


DOCS_HEADER = "| | user build |"


def docs_rows(path):
    """The rows of the access table of the file at path: {first cell without backquotes: user cell}."""
    rows, inside = {}, False
    with open(path, encoding="utf-8") as docs:
        for line in docs:
            if line.startswith(DOCS_HEADER):
                inside = True
            elif inside and not line.startswith("|"):
                break
            elif inside and not line.startswith("|---"):
                cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
                rows[cells[0].replace("`", "")] = cells[1] if len(cells) > 1 else ""
    return rows


def docs_faults(policy, path, rows, given):
    """What the table of the file at path says otherwise than the rows (WHAT, WHO words) and the
    domains the policy gives each (given, by WHAT)."""
    table = docs_rows(path)
    if not table:
        return [f"{path}: no table headed '{DOCS_HEADER} ...'"]
    domains = {str(t) for t in policy.lookup_typeattr("domain").expand()}
    faults, matched = [], set()
    for what, expected in rows:
        keys = [key for key in table if key == what or key.startswith(what + " (")]
        if len(keys) != 1:
            faults.append(f"{path}: the access table has {len(keys)} lines for '{what}', not one")
            continue
        matched.add(keys[0])
        named = set(re.findall(r"[a-z_][a-z0-9_]*", table[keys[0]])) & domains
        if named - given[what]:
            faults.append(f"{path}: '{what}': the table names {', '.join(sorted(named - given[what]))}, "
                          f"which the policy does not give it")
        missing = {word for word in expected.split() if word in domains} - named
        if missing:
            faults.append(f"{path}: '{what}': the table does not name {', '.join(sorted(missing))}")
    for key in sorted(set(table) - matched):
        faults.append(f"{path}: the access table's line '{key}' is no row of the check")
    return faults


def main():
    args = sys.argv[1:]
    docs = None
    if len(args) >= 3 and args[1] == "--docs":
        docs = args[2]
        del args[1:3]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    policy = setools.SELinuxPolicy(args[0])
    faults, rows, given = [], [], {}
    for row in args[1:]:
        what, permissions, types, expected = row.split("|")
        domains = set()
        for permission in permissions.split():
            tclass, _, perms = permission.partition(":")
            domains |= sources(policy, types.split(), tclass, perms.split(","))
        rows.append((what, expected))
        given[what] = domains
        want = who(policy, expected.split())
        if domains != want:
            faults.append(f"{what}: the policy lets {', '.join(sorted(domains)) or 'no domain'}; "
                          f"the table says {', '.join(sorted(want)) or 'no domain'} "
                          f"(more: {', '.join(sorted(domains - want)) or 'none'}; "
                          f"fewer: {', '.join(sorted(want - domains)) or 'none'})")
        else:
            print(f"{what}: {', '.join(sorted(domains)) or 'no domain'}")
    if docs is not None:
        faults += docs_faults(policy, docs, rows, given)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
