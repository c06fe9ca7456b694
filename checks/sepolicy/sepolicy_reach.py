#!/usr/bin/python3
"""Usage: sepolicy_reach.py POLICY NODE_TYPE CLIENT_ATTRIBUTE TOOL_DOMAIN STARTER FORBIDDEN...

Asks a compiled policy which domains can open or ioctl a node, directly or through any chain
of domain transitions (setools' domain transition analysis, as sedta), and fails unless
every domain that can is a member of CLIENT_ATTRIBUTE, TOOL_DOMAIN, or STARTER (init, the
domain that starts services, which may reach the node only by starting a client, never
itself); and unless none of
the FORBIDDEN domains or attributes (app domains, shell, su) is a client or reaches the node.
"""
import collections
import sys

import setools


def main(policy_file, node, client_attribute, tool, starter, forbidden_names):
    policy = setools.SELinuxPolicy(policy_file)
    clients = {str(t) for t in policy.lookup_typeattr(client_attribute).expand()}
    forbidden = set()
    for name in forbidden_names:
        try:
            forbidden |= {str(t) for t in policy.lookup_typeattr(name).expand()}
        except setools.exception.InvalidType:
            forbidden.add(str(policy.lookup_type(name)))

    # Direct access: allow rules (on the node's type or an attribute holding it) with open or
    # ioctl, from each domain of their source.
    direct = set()
    rules = setools.TERuleQuery(policy, ruletype=["allow"], target=node, tclass=["chr_file"],
                                perms=["open", "ioctl"])
    for rule in rules.results():
        direct |= {str(t) for t in rule.source.expand()}

    # Through transitions: every domain from which a chain of transitions ends in a domain
    # with direct access, with the chain that shows it. A chain through STARTER counts for
    # STARTER only: the domains that enter it (the kernel, which starts init) reach what it
    # starts only as it does.
    analysis = setools.DomainTransitionAnalysis(policy)
    domains = sorted(str(t) for t in policy.lookup_typeattr("domain").expand())
    entered = {d: set() for d in domains}
    for source in domains:
        for step in analysis.transitions(source):
            entered[source].add(str(step.target))
    # Breadth first, in name order: each chain is a shortest one, the same on every run.
    chain = {d: [d] for d in direct}
    frontier = collections.deque(sorted(direct))
    while frontier:
        reached = frontier.popleft()
        if reached == starter:
            continue
        for source in domains:
            if source not in chain and reached in entered[source]:
                chain[source] = [source] + chain[reached]
                frontier.append(source)

    faults = []
    for domain in sorted(chain):
        how = "directly" if len(chain[domain]) == 1 else "through " + " -> ".join(chain[domain])
        if domain in forbidden:
            faults.append(f"{domain} reaches {node} {how}: no app, shell or su domain may")
        elif domain not in clients | {tool, starter}:
            faults.append(f"{domain} reaches {node} {how}, but is no {client_attribute} domain")
    for domain in sorted(clients & forbidden):
        faults.append(f"{domain} is a {client_attribute} domain: no app, shell or su domain may be")
    if starter in direct:
        faults.append(f"{starter} may open or ioctl {node} itself, not only by starting a client")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print(f"domains that reach {node}: " + ", ".join(
        d if len(chain[d]) == 1 else " -> ".join(chain[d]) for d in sorted(chain)))
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 7:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:]))
