# Sourced by the whole-session checks. shaped_loopback RATE ARGS... runs the calling script again
# with ARGS in a network namespace of its own (what is done to its loopback stays there), then,
# inside it, gives the loopback a real network's MTU (1500) and, unless RATE is empty, a
# token-bucket rate limit.
shaped_loopback() {
  local rate=$1
  shift
  if [[ -z ${NB_SHAPED_LOOPBACK:-} ]]; then
    local own=()
    [[ $(id -u) == 0 ]] || own=(--map-root-user)
    exec unshare --net "${own[@]}" env NB_SHAPED_LOOPBACK=1 "$0" "$@"
  fi
  ip link set lo up
  ip link set lo mtu 1500
  [[ -z $rate ]] || tc qdisc add dev lo root tbf rate "$rate" burst 256kb latency 30s
  echo "loopback: $(ip -o link show lo | grep -o "mtu [0-9]*"), $(tc qdisc show dev lo)"
}
