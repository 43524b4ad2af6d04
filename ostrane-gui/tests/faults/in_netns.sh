#!/bin/sh
# Runs a test in a network namespace of its own with only a loopback interface, so that
# it may change routing there (drop one connection's packets) without touching the
# machine's. Keep-alive probes are counted per namespace: 3 here rather than the usual 9
# keeps a dead connection's detection (30 s + 10 s per probe) to about a minute. Needs
# root (or user namespaces); without them the test runs as it is and skips what needs
# the namespace.
if unshare --net true 2>/dev/null; then
  exec unshare --net sh -c '
    ip link set lo up &&
    echo 3 >/proc/sys/net/ipv4/tcp_keepalive_probes &&
    OSTRANE_FAULTS_NETNS=1 exec "$0" "$@"' "$@"
fi
echo "in_netns.sh: no network namespace available (not root?)" >&2
exec "$@"
