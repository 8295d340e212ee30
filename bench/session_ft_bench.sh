#!/usr/bin/env bash
# A file moved up and down through a whole joined session, beside scp over loopback in the same
# run. The session (scripts/demo.sh, the cloud stand-in and the test viewer) goes peer to peer
# and through the data relay; once the viewer sees the picture it uploads the file into the
# home folder through the file-operations relay ("SFops"), downloads it back and checks it, for
# the given number of rounds. scp copies the same file to and from a private sshd on loopback.
# Prints every round, then medians in MiB/s and the ratios ours/scp.
#
#   bench/session_ft_bench.sh --nimbrel PATH [--mib N] [--rounds N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

nimbrel=
mib=100
rounds=3
while [[ $# -gt 0 ]]; do
  case $1 in
  --nimbrel) nimbrel=$(realpath "$2"); shift ;;
  --mib) mib=$2; shift ;;
  --rounds) rounds=$2; shift ;;
  *) echo "usage: bench/session_ft_bench.sh --nimbrel PATH [--mib N] [--rounds N]" >&2; exit 2 ;;
  esac
  shift
done
[[ -n $nimbrel ]] || { echo "session_ft_bench: --nimbrel PATH is needed" >&2; exit 2; }

dir=$(mktemp -d)
sshd=
cleanup() {
  [[ -n $sshd ]] && kill "$sshd" 2>/dev/null && wait "$sshd" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

head -c $((mib << 20)) /dev/urandom >"$dir/file"
results=$dir/results
: >"$results"
seconds() { /usr/bin/python3 -c 'import sys; print("%.6f" % ((int(sys.argv[2]) - int(sys.argv[1])) / 1e9))' "$@"; }

# A private sshd on a free loopback port: its own host key, one authorised key, everything in the
# temporary folder. As root it runs in a mount namespace of its own whose /run holds the empty
# folder its privilege separation needs.
mkdir -m 700 "$dir/ssh" "$dir/remote"
ssh-keygen -q -t ed25519 -N '' -f "$dir/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$dir/ssh/id"
cp "$dir/ssh/id.pub" "$dir/ssh/authorized_keys"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$dir/ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $dir/ssh/host_key
AuthorizedKeysFile $dir/ssh/authorized_keys
PidFile $dir/ssh/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
EOF
if [[ $(id -u) == 0 ]]; then
  unshare -m --propagation private sh -c \
    'mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec /usr/sbin/sshd -D -e -f "$1"' \
    sh "$dir/ssh/sshd_config" 2>"$dir/ssh/sshd.err" &
else
  /usr/sbin/sshd -D -e -f "$dir/ssh/sshd_config" 2>"$dir/ssh/sshd.err" &
fi
sshd=$!
scp=(scp -q -F /dev/null -i "$dir/ssh/id" -P "$port" -o BatchMode=yes
  -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$dir/ssh/known_hosts")
echo "[127.0.0.1]:$port $(cut -d' ' -f1-2 "$dir/ssh/host_key.pub")" >"$dir/ssh/known_hosts"
user=$(id -un)
for ((i = 0; i < 100; i++)); do
  "${scp[@]}" "$dir/ssh/id.pub" "$user@127.0.0.1:$dir/remote/probe" 2>/dev/null && break
  kill -0 "$sshd" 2>/dev/null || { cat "$dir/ssh/sshd.err" >&2; exit 1; }
  sleep 0.1
done
[[ -f $dir/remote/probe ]] || { echo "session_ft_bench: sshd did not answer" >&2; exit 1; }

for ((r = 1; r <= rounds; r++)); do
  start=$(date +%s%N)
  "${scp[@]}" "$dir/file" "$user@127.0.0.1:$dir/remote/file"
  echo "scp upload $(seconds "$start" "$(date +%s%N)")" | tee -a "$results"
  start=$(date +%s%N)
  "${scp[@]}" "$user@127.0.0.1:$dir/remote/file" "$dir/back"
  echo "scp download $(seconds "$start" "$(date +%s%N)")" | tee -a "$results"
  cmp -s "$dir/file" "$dir/back" || { echo "session_ft_bench: scp changed the file" >&2; exit 1; }
  rm -f "$dir/remote/file" "$dir/back"
done

for road in p2p relay; do
  args=(--nimbrel "$nimbrel" --out "$dir/$road.png"
    --viewer "/usr/bin/python3 $root/bench/session_ft_viewer.py --file $dir/file --rounds $rounds")
  [[ $road == relay ]] && args+=(--relay)
  mkdir "$dir/home-$road"
  HOME=$dir/home-$road "$root/scripts/demo.sh" "${args[@]}" >"$dir/$road.out" 2>&1 ||
    { echo "session_ft_bench: the $road session failed:" >&2; tail -n 30 "$dir/$road.out" >&2; exit 1; }
  want="Connected peer to peer"
  [[ $road == relay ]] && want="Connected through the data relay"
  grep -q "^demo: log: $want" "$dir/$road.out" ||
    { echo "session_ft_bench: the $road session took another road" >&2; exit 1; }
  awk -v road="$road" '/^viewer: OK (upload|download) /{print road, $3, $5}' "$dir/$road.out" |
    tee -a "$results"
done

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$results" "$mib" <<'EOF'
import statistics, sys
rounds = {}
for line in open(sys.argv[1]):
    who, way, secs = line.split()
    rounds.setdefault((who, way), []).append(float(secs))
mib = int(sys.argv[2])
rate = {k: mib / statistics.median(v) for k, v in rounds.items()}
for way in ("upload", "download"):
    ref = rate[("scp", way)]
    print("%s %d MiB: scp %.1f MiB/s" % (way, mib, ref))
    for road in ("p2p", "relay"):
        r = rate[(road, way)]
        print("  %s %.1f MiB/s, %.2fx scp" % (road, r, r / ref))
EOF
