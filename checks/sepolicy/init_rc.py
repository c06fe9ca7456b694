#!/usr/bin/python3
"""Usage: init_rc.py NAMES [--config-fs FILE]... [--ueventd FILE]... RC...

Checks init's .rc files (RC) and ueventd's (--ueventd) against the names that Android 14 and
15 init knows (NAMES, init_android14.txt: its users and groups, service options and action
commands): every option of a service and every command of an action is one init knows, and
every user and group they name (user, group, socket, mkdir, chown, exec; a ueventd line's owner
and group) is one that init resolves: one of the platform's ids, a decimal number, oem_N in a
device's id ranges, an Android user's form of an id (u0_a12), or a vendor id of a config.fs
(--config-fs: the AID_VENDOR_NAME sections of the board's TARGET_FS_CONFIG_GEN files, whose
ids init names vendor_name). Init logs an unknown name and skips its line: an unknown user
leaves the service running as root (with ro.vendor.api_level 34 or lower).

Prints, for the check that calls it, one line per service (service NAME PROGRAM USER GROUPS,
USER root and GROUPS - when the service names none), per property trigger that starts one
(trigger PROPERTY VALUE SERVICE) and per command that starts one (starts TRIGGERS COMMAND
SERVICE: the action's triggers joined by && without spaces, the command start or exec_start). Exits 1 after printing every fault to stderr.
"""
import argparse
import re
import sys

# Where the options and commands name ids: the keyword, the index of its first id argument
# and how many follow (None: all the rest, up to a "--"). mkdir's arguments after its group
# are options such as encryption=Require, which are no ids.
ID_ARGUMENTS = {
    "option": {"user": (1, 1), "group": (1, None), "socket": (4, 2)},
    "command": {"mkdir": (3, 2), "chown": (1, 2), "exec": (2, None), "exec_background": (2, None)},
}
NOUNS = {"option": "service option", "command": "command"}
# config.fs: the ranges of ids a device may add (AID_OEM_RESERVED_START..END, _2_START.._2_END).
VENDOR_ID_RANGES = ((2900, 2999), (5000, 5999))
# ueventd.rc: a node's line (PATH MODE USER GROUP) and a sysfs attribute's (PATH ATTRIBUTE MODE
# USER GROUP): the index of the user in each.
UEVENTD_USER_INDEX = {"/dev/": 2, "/sys/": 3}


def read_names(path):
    """The sections of init_android14.txt: [ids] (name -> number), [service options] and
    [commands of actions] (sets of names)."""
    sections, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], [])
            elif current is not None:
                current.append(line.split())
    ids = {words[0]: int(words[1]) for words in sections.get("ids", [])}
    options = {words[0] for words in sections.get("service options", [])}
    commands = {words[0] for words in sections.get("commands of actions", [])}
    if not ids or not options or not commands:
        sys.exit(f"init_rc.py: {path} lacks the ids, service options or commands of actions")
    return ids, options, commands


def read_config_fs(path, faults):
    """The vendor ids of a config.fs: name (vendor_...) -> number."""
    ids, section, where = {}, None, None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            match = re.fullmatch(r"\[(.*)\]", line)
            if match:
                section, where = match.group(1), f"{path}:{number}"
                if section.startswith("AID_") and not re.fullmatch(r"AID_VENDOR_[A-Z0-9_]+", section):
                    faults.append(f"{where}: {section}: a vendor's id is named AID_VENDOR_NAME (init names it vendor_name)")
                continue
            value = re.fullmatch(r"value\s*:\s*(\S+)", line)
            if not value or not section or not section.startswith("AID_VENDOR_"):
                continue
            if not value.group(1).isdigit() or not any(low <= int(value.group(1)) <= high for low, high in VENDOR_ID_RANGES):
                ranges = " or ".join(f"{low}-{high}" for low, high in VENDOR_ID_RANGES)
                faults.append(f"{where}: {section}: value {value.group(1)} is outside a device's id ranges ({ranges})")
                continue
            ids[section[len("AID_"):].lower()] = int(value.group(1))
    return ids


def logical_lines(path):
    """The lines of an .rc file as init reads them, (line number, words): a backslash at the
    end of a line joins the next, "#" starts a comment, quotes keep spaces in a word."""
    with open(path, encoding="utf-8") as f:
        text = f.read().split("\n")
    i = 0
    while i < len(text):
        number, line = i + 1, text[i]
        while line.endswith("\\") and i + 1 < len(text):
            i += 1
            line = line[:-1] + " " + text[i]
        i += 1
        words, word, quoted, started = [], "", False, False
        for ch in line:
            if quoted:
                if ch == '"':
                    quoted = False
                else:
                    word += ch
            elif ch == '"':
                quoted, started = True, True
            elif ch == "#" and not started:
                break
            elif ch.isspace():
                if started:
                    words.append(word)
                word, started = "", False
            else:
                word, started = word + ch, True
        if started:
            words.append(word)
        if words:
            yield number, words


def resolves(name, known):
    """Whether init (bionic's getpwnam and getgrnam) resolves a user or group name: a decimal
    number, a platform or config.fs id, oem_N in a device's ranges, or an Android user's form
    of an id (uUSER_aN, uUSER_iN for an app or isolated process, uUSER_NAME for a platform id)."""
    if name.isdigit() or name in known:
        return True
    oem = re.fullmatch(r"oem_(\d+)", name)
    if oem:
        return any(low <= int(oem.group(1)) <= high for low, high in VENDOR_ID_RANGES)
    user = re.fullmatch(r"u\d+_(?:[ai]\d+|(\w+))", name)
    return bool(user) and (user.group(1) is None or user.group(1) in known)


def check_id(name, known, what, where, faults, consequence):
    if resolves(name, known):
        return
    faults.append(f"{where}: {what} {name}: init knows no such id (the platform's, a decimal number, oem_N, "
                  f"uUSER_aN, or a vendor_ id of a config.fs given to the check); {consequence}")


def check_ids(kind, words, known, where, faults):
    start, count = ID_ARGUMENTS[kind].get(words[0], (None, None))
    if start is None:
        return
    args = words[start:] if count is None else words[start:start + count]
    if "--" in args:
        args = args[:args.index("--")]
    for arg in args:
        if "=" in arg or arg == "-":
            continue
        if words[0] == "user":
            consequence = "init logs it and skips the line: the service runs as root (with ro.vendor.api_level 34 or lower; above, init refuses the service)"
        else:
            consequence = f"init logs it and fails the {words[0]} line"
        check_id(arg, known, "user" if words[0] == "user" else f"{words[0]} id", where, faults, consequence)


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("names")
    parser.add_argument("--config-fs", action="append", default=[])
    parser.add_argument("--ueventd", action="append", default=[])
    parser.add_argument("rc", nargs="+")
    args = parser.parse_args()

    ids, options, commands = read_names(args.names)
    names = {"option": options, "command": commands}
    faults = []
    known = set(ids)
    for path in args.config_fs:
        known |= set(read_config_fs(path, faults))

    for path in args.ueventd:
        for number, words in logical_lines(path):
            index = next((i for prefix, i in UEVENTD_USER_INDEX.items() if words[0].startswith(prefix)), None)
            if index is None or len(words) < index + 2:
                continue
            for arg in words[index:index + 2]:
                check_id(arg, known, "owner or group", f"{path}:{number}: {words[0]}", faults,
                         "ueventd logs it and leaves the node to root")

    facts = []
    for path in args.rc:
        service = None  # [name, program, user, groups]
        triggers = None  # the property triggers of the current action: [(name, value)]
        on = ""  # all its triggers, joined by && without spaces

        def done():
            if service:
                facts.append(f"service {service[0]} {service[1]} {service[2]} {service[3]}")

        for number, words in logical_lines(path):
            keyword = words[0]
            if keyword in ("service", "on", "import"):
                done()
                service, triggers = None, None
                if keyword == "service":
                    if len(words) < 3:
                        faults.append(f"{path}:{number}: service needs a name and a program")
                        continue
                    service = [words[1], words[2], "root", "-"]
                elif keyword == "on":
                    triggers, on = [], "".join(words[1:])
                    for word in words[1:]:
                        name, equals, value = word[len("property:"):].partition("=")
                        if not word.startswith("property:"):
                            continue
                        if not equals or not name:
                            faults.append(f"{path}:{number}: {word}: a property trigger is property:NAME=VALUE")
                        triggers.append((name, value))
                continue
            if service is None and triggers is None:
                faults.append(f"{path}:{number}: {keyword}: outside a service or an action (init knows the sections service, on and import)")
                continue
            kind = "option" if service is not None else "command"
            where = f"{path}:{number}: " + (f"service {service[0]}" if service is not None else "action")
            if keyword not in names[kind]:
                faults.append(f"{where}: {keyword}: init knows no such {NOUNS[kind]} (Android 14 and 15 init know: {', '.join(sorted(names[kind]))}); it logs an error and ignores the line")
                continue
            check_ids(kind, words, known, where, faults)
            if len(words) < 2:
                continue
            if kind == "option" and keyword == "user":
                service[2] = words[1]
            elif kind == "option" and keyword == "group":
                service[3] = " ".join(words[1:])
            elif kind == "command" and keyword == "start":
                for name, value in triggers:
                    facts.append(f"trigger {name} {value} {words[1]}")
            if kind == "command" and keyword in ("start", "exec_start"):
                facts.append(f"starts {on} {keyword} {words[1]}")
        done()

    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print("\n".join(facts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
