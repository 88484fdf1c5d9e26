# Shared set-up of the benchmarks, sourced by their run scripts: a work
# folder, nginx serving "$work/www" on loopback, the reference service at
# the address the end-to-end program asks (127.86.51.7:8731), a stand-in
# xdg-open, and a measuring helper. Needs $build set to the build folder.

program=$build/e2e/Orvalto
[ -x "$program" ] || { echo "build $program first (cmake --build $build --target OrvaltoE2E)"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work" # nginx's worker reads the packages as another user
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/www" "$work/nginx" "$work/bin" "$work/home"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

# start_services PACKAGE OPERATION: the service names $work/www/PACKAGE, served by nginx.
start_services() {
  local package=$1 operation=$2
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  pids+=($!)
  cat > "$work/manifest.json" <<JSON
{"packages": [{"Sender": "Orvalto", "Package": "$package", "TipoOperazione": "$operation",
               "Url": "http://127.0.0.1:$port/$package"}]}
JSON
  ZV_SERVICE_MANIFEST=$work/manifest.json ZV_SERVICE_PACKAGES=$work/www \
    php -S 127.86.51.7:8731 tools/service/router.php >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && curl -s -o /dev/null http://127.86.51.7:8731/ && return
    sleep 0.1
  done
  echo "the services did not start"; exit 1
}

# The program with its environment: the work folder's home, no screen, the stand-in opener.
run_program=(env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" QT_QPA_PLATFORM=offscreen PATH="$work/bin:$PATH" "$program")

# measure COMMAND...: prints "wall-seconds peak-resident-KiB".
measure() {
  sync # earlier rounds' dirty pages must not slow this one
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { echo "failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
  tail -n 1 "$work/time"
}
