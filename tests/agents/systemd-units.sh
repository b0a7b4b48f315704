#!/bin/bash
# Runs the installed agents server under a real systemd user manager with
# the project's units, in private mount and network namespaces (run it under
# `unshare --mount --net`, as root): a tmpfs /run, /home and /mnt, the server
# folder bound at /mnt/agents, and a loopback interface of its own, so port
# 2025 is free and nothing outside is touched. Prints what it saw as
# `name=value` lines for systemd.test.mjs; stops the manager when it ends.
#   systemd-units.sh AGENTS_FOLDER UNITS_FOLDER
set -euo pipefail
agents=$1
units_in=$2

mount --make-rprivate /
mount -t tmpfs -o mode=755 tmpfs /run
mkdir -p /run/systemd/system /run/user
mkdir -m 700 /run/user/0
mount -t tmpfs -o mode=755 tmpfs /home
mount -t tmpfs -o mode=755 tmpfs /mnt
mkdir /mnt/agents
mount --bind "$agents" /mnt/agents
ip link set lo up

export HOME=/home/ada XDG_RUNTIME_DIR=/run/user/0
unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_DATA_HOME DBUS_SESSION_BUS_ADDRESS
units="$HOME/.config/systemd/user"
mkdir -p "$units" "$HOME/.config/orvane"
for unit in orvane-agents.service orvane-agents.socket; do
  sed "s|@ORVANE_AGENTS_DIR@|/mnt/agents|g" "$units_in/$unit.in" > "$units/$unit"
done
# A few seconds instead of 15 minutes.
echo "ORVANE_AGENTS_IDLE_MINUTES=0.05" > "$HOME/.config/orvane/agents.env"

/usr/lib/systemd/systemd --user >"$HOME/manager.log" 2>&1 &
manager=$!
finish() {
  systemctl --user stop orvane-agents.socket orvane-agents.service >/dev/null 2>&1 || true
  kill "$manager" 2>/dev/null || true
  wait "$manager" 2>/dev/null || true
}
trap finish EXIT

until_true() { # seconds, command...
  local limit=$(( $1 * 10 )); shift
  for ((i = 0; i < limit; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
running() { [[ "$(systemctl --user is-system-running 2>/dev/null)" =~ ^(running|degraded|starting)$ ]]; }
until_true 30 running || { echo "manager=not running"; cat "$HOME/manager.log" >&2; exit 0; }
echo "manager=running"

systemctl --user enable --now orvane-agents.socket
echo "socket=$(systemctl --user is-active orvane-agents.socket)"
echo "service.before=$(systemctl --user is-active orvane-agents.service || true)"

secret_file=$XDG_RUNTIME_DIR/orvane/agents-secret
ask() { # path body
  curl -s -o /dev/stdout -w '\n%{http_code}' -X POST -H 'Content-Type: application/json' \
       -H "X-Orvane-Secret: $(cat "$secret_file" 2>/dev/null)" --max-time 30 -d "$2" "http://127.0.0.1:2025$1"
}
# The first connection starts the server; it makes the secret on start.
first=$(ask /threads '{}' | tail -n 1 || true)
[[ "$first" == 403 ]] || systemctl --user status orvane-agents.service --no-pager -l >&2 || true
echo "first.status=$first"
answer=$(ask /threads '{}')
echo "thread.status=$(tail -n 1 <<<"$answer")"
thread=$(head -n 1 <<<"$answer" | sed -n 's/.*"thread_id":"\([^"]*\)".*/\1/p')
echo "thread=$thread"
echo "service.after=$(systemctl --user is-active orvane-agents.service)"
echo "secret.mode=$(stat -c %a "$secret_file") folder.mode=$(stat -c %a "$XDG_RUNTIME_DIR/orvane")"

# What the server's own processes may do.
pid=$(systemctl --user show -p MainPID --value orvane-agents.service)
echo "nonewprivs=$(awk '/^NoNewPrivs:/ {print $2}' "/proc/$pid/status")"
echo "seccomp=$(awk '/^Seccomp:/ {print $2}' "/proc/$pid/status")"
try_write() { nsenter -t "$pid" -m -- sh -c "touch '$1' 2>/dev/null && echo yes || echo no"; }
echo "writes.home=$(try_write "$HOME/.bashrc")"
echo "writes.usr=$(try_write /usr/orvane-planted)"
echo "writes.state=$(try_write "$HOME/.local/state/orvane/agents/probe")"
echo "writes.runtime=$(try_write "$XDG_RUNTIME_DIR/orvane/probe")"
touch /tmp/orvane-host-probe.$$
echo "tmp.private=$(nsenter -t "$pid" -m -- sh -c "[ -e /tmp/orvane-host-probe.$$ ] && echo no || echo yes")"
rm -f /tmp/orvane-host-probe.$$
rm -f "$XDG_RUNTIME_DIR/orvane/probe"

# Nobody asks: the server stops, the socket stays.
stopped() { [[ "$(systemctl --user is-active orvane-agents.service)" == inactive ]]; }
if until_true 60 stopped; then echo "idle=stopped"; else echo "idle=still running"; fi
echo "socket.idle=$(systemctl --user is-active orvane-agents.socket)"
echo "idle.result=$(systemctl --user show -p Result --value orvane-agents.service)"

# The next question starts it again, with the conversations kept.
again=$(ask /threads/search '{"limit": 10}')
echo "again.status=$(tail -n 1 <<<"$again")"
if grep -q "\"$thread\"" <<<"$again"; then echo "again.kept=yes"; else echo "again.kept=no"; fi
echo "service.again=$(systemctl --user is-active orvane-agents.service)"
journal=$(systemctl --user status orvane-agents.service --no-pager -n 0 2>/dev/null | head -n 3 | tr '\n' ' ')
echo "status=$journal"
