#!/usr/bin/env bash
# bench/net_bench.sh [BENCH_NET]: the peer transport on loopback, then
# across a link with 1 % loss and 10 ms delay each way (tc netem) between
# two network namespaces this script makes and removes, beside iperf3 (TCP)
# on the same link. The link part needs root and is skipped without it.
#
# The transport keeps at most 8 packets of 16 KB in flight, so its ceiling
# on a link is 8 x 16 KB per round trip (about 6.5 MB/s at 20 ms).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bench=${1:-"$here/build/bench/bench_net"}
if [ ! -x "$bench" ]; then
  echo "usage: bench/net_bench.sh PATH_TO_BENCH_NET" >&2
  exit 2
fi
"$bench"

if [ "$(id -u)" != 0 ] || ! command -v tc >/dev/null; then
  echo "netem link: skipped (needs root and tc)"
  exit 0
fi
a=zembench$$a
b=zembench$$b
cleanup() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null
  [ -n "${iperf_pid:-}" ] && kill "$iperf_pid" 2>/dev/null
  ip netns del "$a" 2>/dev/null
  ip netns del "$b" 2>/dev/null
}
trap cleanup EXIT
ip netns add "$a" && ip netns add "$b" &&
  ip link add "${a}x" netns "$a" type veth peer name "${b}y" netns "$b" &&
  ip -n "$a" addr add 10.78.0.1/24 dev "${a}x" && ip -n "$b" addr add 10.78.0.2/24 dev "${b}y" &&
  ip -n "$a" link set "${a}x" up && ip -n "$b" link set "${b}y" up &&
  ip -n "$a" link set lo up && ip -n "$b" link set lo up || {
  echo "link: skipped (network namespaces not available)"
  exit 0
}
if ip netns exec "$a" tc qdisc add dev "${a}x" root netem loss 1% delay 10ms 2>/dev/null &&
  ip netns exec "$b" tc qdisc add dev "${b}y" root netem loss 1% delay 10ms 2>/dev/null; then
  echo "netem link: 1 % loss, 10 ms delay each way"
else
  # Kernels without sch_netem: the figures of the plain link still show
  # the transport beside iperf3.
  echo "veth link without netem (this kernel has no netem qdisc)"
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
ip netns exec "$a" "$bench" server 55655 < "$fifo" > /dev/null &
server_pid=$!
exec 3> "$fifo"
rm -f "$fifo"
sleep 0.5
ip netns exec "$b" "$bench" client 10.78.0.1 55655
exec 3>&-
wait "$server_pid" 2>/dev/null
server_pid=
if command -v iperf3 >/dev/null; then
  ip netns exec "$a" iperf3 -s -1 > /dev/null 2>&1 &
  iperf_pid=$!
  sleep 0.5
  echo "iperf3 (TCP, same link):"
  ip netns exec "$b" iperf3 -c 10.78.0.1 -t 5 -f M | grep -E "sender|receiver"
  wait "$iperf_pid" 2>/dev/null
  iperf_pid=
else
  echo "iperf3: not installed"
fi
