"""The guard of a long host tool of scripts/vm (a build, the kit's download): a process of its
own that scripts/vm starts beside the tool. It reads the tool's process id, then waits for the
line "done"; when its input ends without it (scripts/vm ended however it ended, SIGKILL
included) it kills the tool and every process the tool started, which a kill of the tool's
process group would miss (cmake runs some of its children in groups of their own). Run as a
script (python3 -I -B tool_guard.py), and imported by exits.py for kill_tree."""

import os
import signal
import sys


def children():
    """Parent process id to the ids of its children, from /proc."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The field after the command (which may hold spaces and parentheses) is the state,
        # then the parent's id.
        parent = int(stat[stat.rindex(b")") + 2:].split()[1])
        found.setdefault(parent, []).append(int(name))
    return found


def kill_tree(pid):
    """Stops pid and all its descendants (a few rounds, for those forked meanwhile), then
    kills them all."""
    stopped = set()
    for _ in range(3):
        tree = children()
        queue = [pid]
        while queue:
            current = queue.pop()
            if current not in stopped:
                stopped.add(current)
                try:
                    os.kill(current, signal.SIGSTOP)
                except OSError:
                    pass
            queue += tree.get(current, [])
    for current in stopped:
        try:
            os.kill(current, signal.SIGKILL)
        except OSError:
            pass


def main():
    # Signals sent to scripts/vm's process group do not reach this one (a group of its own);
    # those sent to it alone wait: it ends when its input ends.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_IGN)
    line = sys.stdin.readline().strip()
    if not line.isdigit():
        return
    if sys.stdin.readline().strip() != "done":
        kill_tree(int(line))


if __name__ == "__main__":
    main()
