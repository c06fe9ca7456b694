#!/usr/bin/python3
"""Usage: sepolicy_reach.py POLICY --node TYPE --clients ATTRIBUTE --tool DOMAIN --starter DOMAIN
          [--service DOMAIN]... [--trigger PROPERTY_TYPE:DOMAIN:WHAT]... [--input TYPE]...
          [--output TYPE]... [--allow DOMAIN]... [--publisher DOMAIN --published TYPE...
          [--closed-to-publisher TYPE]...] --forbid NAME...

Asks a compiled policy who can make the tool change the device, and who can write its input or
read its output, directly or through any chain of steps; a step is a domain transition
(setools' domain transition analysis, as sedta), or setting a property whose trigger starts a
service (--trigger: a domain that may set PROPERTY_TYPE starts a service running in DOMAIN;
WHAT names the trigger), or setting ctl.start$NAME or ctl.restart$NAME (types ctl_start_prop,
ctl_restart_prop), which starts any service, every --service DOMAIN among them.

It fails unless:
 - every domain that can open or ioctl the node (--node) is a member of the client attribute,
   the tool, a service domain, the starter (init, which may reach the node only by starting a
   service or a client, never itself) or an --allow domain;
 - every domain that can write a file of an --input type (create, write, rename, link, unlink
   it, or change its folder) or read one of an --output type is the tool, a service domain,
   the starter or an --allow domain;
 - every domain that can set a property of a --published type, directly or through any chain
   of steps, is the --publisher or the starter (vendor_init, which sets the properties of
   every vendor .rc, among those that may not); the publisher itself may not open or ioctl the
   node, nor use a file or folder of a --closed-to-publisher type (it reaches the node only
   through the tool). The domains that may read a published type are listed, each with
   whether it can reach the node: a reader needs no access to it;
 - none of the --forbid domains or attributes (app domains, shell, adbd, su) is a client or
   reaches any of them.
"""
import argparse
import collections
import sys

import setools

WRITE_FILE = ["write", "append", "create", "rename", "link", "unlink", "setattr", "relabelto"]
WRITE_DIR = ["write", "add_name", "remove_name", "reparent", "rename", "relabelto"]
READ_FILE = ["read", "open"]
START_ANY = ["ctl_start_prop", "ctl_restart_prop"]


def expand(policy, name):
    try:
        return {str(t) for t in policy.lookup_typeattr(name).expand()}
    except setools.exception.InvalidType:
        return {str(policy.lookup_type(name))}


def sources(policy, targets, tclass, perms):
    """The domains that allow rules give any of perms on a type of targets in tclass."""
    found = set()
    for target in targets:
        rules = setools.TERuleQuery(policy, ruletype=["allow"], target=target, tclass=[tclass],
                                    perms=perms)
        for rule in rules.results():
            found |= {str(t) for t in rule.source.expand()}
    return found


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("policy")
    for flag in ("node", "clients", "tool", "starter"):
        parser.add_argument("--" + flag, required=True)
    parser.add_argument("--publisher")
    for flag in ("service", "trigger", "input", "output", "allow", "published", "closed_to_publisher"):
        parser.add_argument("--" + flag.replace("_", "-"), action="append", default=[])
    parser.add_argument("--forbid", nargs="+", required=True)
    args = parser.parse_args()

    policy = setools.SELinuxPolicy(args.policy)
    clients = expand(policy, args.clients)
    forbidden = set()
    for name in args.forbid:
        forbidden |= expand(policy, name)
    services = set(args.service)
    allowed = {args.tool, args.starter} | services | set(args.allow)
    forbid_text = "no app, shell, adbd or su domain may"

    # The steps: (source, target, how), a source entering target.
    analysis = setools.DomainTransitionAnalysis(policy)
    domains = sorted(str(t) for t in policy.lookup_typeattr("domain").expand())
    steps = collections.defaultdict(set)
    for source in domains:
        for step in analysis.transitions(source):
            steps[source].add((str(step.target), ""))
    starts = collections.defaultdict(set)
    for trigger in args.trigger:
        prop, domain, what = trigger.split(":", 2)
        for setter in sources(policy, [prop], "property_service", ["set"]):
            starts[setter].add((domain, f" (sets {what})"))
    for setter in sources(policy, START_ANY, "property_service", ["set"]):
        for domain in services:
            starts[setter].add((domain, " (sets ctl.start)"))

    def reach(direct, through_starts):
        """Every domain with a chain of steps to one in direct, with the shortest chain (in name
        order, the same on every run). A chain through the starter counts for the starter only:
        the domains that enter it (the kernel, which starts init) reach what it starts only as
        it does."""
        chain = {d: [d] for d in direct}
        frontier = collections.deque(sorted(direct))
        while frontier:
            reached = frontier.popleft()
            if reached == args.starter:
                continue
            for source in domains:
                if source in chain:
                    continue
                edges = steps[source] | (starts[source] if through_starts else set())
                how = next((h for target, h in sorted(edges) if target == reached), None)
                if how is not None:
                    chain[source] = [source + how] + chain[reached]
                    frontier.append(source)
        return chain

    def describe(chain):
        return "directly" if len(chain) == 1 else "through " + " -> ".join(chain)

    faults = []
    node_chain = reach(sources(policy, [args.node], "chr_file", ["open", "ioctl"]), True)
    for domain in sorted(node_chain):
        how = describe(node_chain[domain])
        if domain in forbidden:
            faults.append(f"{domain} reaches {args.node} {how}: {forbid_text}")
        elif domain not in clients | allowed:
            faults.append(f"{domain} reaches {args.node} {how}, but is no {args.clients} domain")
    for domain in sorted(clients & forbidden):
        faults.append(f"{domain} is a {args.clients} domain: no app, shell, adbd or su domain may be")
    if args.starter in sources(policy, [args.node], "chr_file", ["open", "ioctl"]):
        faults.append(f"{args.starter} may open or ioctl {args.node} itself, not only by starting a client")

    file_chains = {}
    for kind, types, perms in (("write", args.input, None), ("read", args.output, READ_FILE)):
        if not types:
            continue
        if perms is None:
            direct = sources(policy, types, "file", WRITE_FILE) | sources(policy, types, "dir", WRITE_DIR)
        else:
            direct = sources(policy, types, "file", perms)
        chain = reach(direct, False)
        file_chains[kind] = chain
        what = f"{kind} {args.tool}'s {'input' if kind == 'write' else 'output'} ({', '.join(types)})"
        for domain in sorted(chain):
            how = describe(chain[domain])
            if domain in forbidden:
                faults.append(f"{domain} can {what} {how}: {forbid_text}")
            elif domain not in allowed:
                faults.append(f"{domain} can {what} {how}, but is neither {args.tool}, its services, {args.starter} nor {', '.join(args.allow) or 'an allowed domain'}")

    readers = {}
    if args.publisher:
        published = ", ".join(args.published)
        set_chain = reach(sources(policy, args.published, "property_service", ["set"]), True)
        for domain in sorted(set_chain):
            if domain not in (args.publisher, args.starter):
                faults.append(f"{domain} can set {published} {describe(set_chain[domain])}: only {args.publisher} may")
        if args.publisher not in set_chain:
            faults.append(f"{args.publisher} may not set {published}, which it publishes")
        if args.publisher in sources(policy, [args.node], "chr_file", ["open", "ioctl"]):
            faults.append(f"{args.publisher} may open or ioctl {args.node} itself, not only through {args.tool}")
        for cls, perms in (("file", ["open", "read", "write", "create", "unlink", "rename", "getattr"]),
                           ("dir", ["open", "read", "search", "write", "add_name", "remove_name", "getattr"])):
            used = sources(policy, args.closed_to_publisher, cls, perms)
            if args.publisher in used:
                faults.append(f"{args.publisher} may use {', '.join(args.closed_to_publisher)} ({cls}): it publishes values and needs none of them")
        for domain in sorted(sources(policy, args.published, "file", ["read", "open"])):
            readers[domain] = domain in node_chain

    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print(f"domains that reach {args.node}: " + ", ".join(
        d if len(node_chain[d]) == 1 else " -> ".join(node_chain[d]) for d in sorted(node_chain)))
    if args.publisher:
        print(f"domains that can set {', '.join(args.published)}: " + ", ".join(
            " -> ".join(set_chain[d]) for d in sorted(set_chain)))
        print(f"domains that can read {', '.join(args.published)}: " + ", ".join(
            d + (" (reaches the node)" if readers[d] else " (no node access)") for d in sorted(readers)))
    for kind, chain in file_chains.items():
        print(f"domains that can {kind} {args.tool}'s {'input' if kind == 'write' else 'output'}: "
              + ", ".join(" -> ".join(chain[d]) for d in sorted(chain)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
