#!/usr/bin/env bash
# The demo: installs what is missing, builds into build-demo/ against a site on
# this machine, starts the reference site with a fresh demo account, sends the
# client's service requests to it (printing each request and answer), and then
# runs the client: with a display, the login window opens for you to log in
# with the printed ID and password; without one, the windows are driven under
# Xvfb (log in, open the options window; as root also connect through the dial
# service and a pppd stand-in in a private network namespace, then disconnect)
# and screenshots are saved.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

DEMO_PORT=18480
DEMO_BUILD="$ROOT/build-demo"
DEMO_WORK=""
SITE_PID=""
DEMO_ID="demo"
DEMO_PASSWORD=""
DEMO_VPN_SERVER=127.0.0.1
DIALER_PID=""

# start_site: a temporary database with one account of 30 days, served on
# DEMO_PORT. Sets SITE_PID, DEMO_ID, DEMO_PASSWORD, DEMO_WORK.
start_site() {
    local site="$DEMO_BUILD/site/server/tulgo-site"
    DEMO_WORK=$(mktemp -d)
    mkdir -p "$DEMO_WORK/downloads"
    # A fresh random password for every run; nothing is built in.
    DEMO_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
    printf '%s\n' "$DEMO_PASSWORD" |
        "$site" account add "$DEMO_ID" - --days 30 --ip 203.0.113.7 --db "$DEMO_WORK/site.db"
    "$site" serve --db "$DEMO_WORK/site.db" --host 127.0.0.1 --port "$DEMO_PORT" \
        --download-dir "$DEMO_WORK/downloads" --vpn-server "$DEMO_VPN_SERVER" >"$DEMO_WORK/site.out" &
    SITE_PID=$!
    local i
    for i in $(seq 50); do
        grep -q '^listening ' "$DEMO_WORK/site.out" 2>/dev/null && break
        if ! kill -0 "$SITE_PID" 2>/dev/null; then
            echo "The reference site did not start (is port $DEMO_PORT in use?)" >&2
            SITE_PID=""
            return 1
        fi
        sleep 0.1
    done
    echo "Reference site: http://127.0.0.1:$DEMO_PORT  (database $DEMO_WORK/site.db)"
    echo "Demo account:   ID $DEMO_ID  password $DEMO_PASSWORD"
    echo
}

stop_site() {
    if [[ -n "$DIALER_PID" ]]; then
        kill "$DIALER_PID" 2>/dev/null || true
        wait "$DIALER_PID" 2>/dev/null || true
        DIALER_PID=""
    fi
    if [[ -n "$SITE_PID" ]]; then
        kill "$SITE_PID" 2>/dev/null || true
        wait "$SITE_PID" 2>/dev/null || true
        SITE_PID=""
    fi
    if [[ -n "$DEMO_WORK" ]]; then
        rm -rf "$DEMO_WORK"
        DEMO_WORK=""
    fi
}

# run_requests: the client's service requests against the site, one by one.
run_requests() {
    "$DEMO_BUILD/site/requests_demo/tulgo-requests-demo" "$DEMO_ID" "$DEMO_PASSWORD"
}

# set_up_private_network: inside the demo's own network and mount namespace,
# an uplink with a default route (so the client sees an Internet connection)
# and a private /run for the tunnel's pid file.
set_up_private_network() {
    mount -t tmpfs -o mode=0755 tmpfs /run
    ip link set lo up
    ip link add up0 type veth peer name up1
    ip addr add 192.0.2.2/24 dev up0
    ip link set up0 up
    ip link set up1 up
    ip route add default via 192.0.2.1
    DEMO_VPN_SERVER=192.0.2.50
}

# start_dialer: the dial service with the pppd stand-in (this machine's kernel
# may have no PPP). Sets DIALER_PID.
start_dialer() {
    mkdir -p "$DEMO_WORK/pppd"
    cp "$DEMO_BUILD/tools/pppd_standin/tulgo-pppd-standin" "$DEMO_WORK/pppd/"
    printf 'default success address=10.64.0.2 peer=10.64.0.1\n' >"$DEMO_WORK/pppd/tulgo-pppd-standin.outcomes"
    "$DEMO_BUILD/dialer/service/tulgo-dialer" --socket "$DEMO_WORK/dialer.sock" \
        --pppd "$DEMO_WORK/pppd/tulgo-pppd-standin" >"$DEMO_WORK/dialer.out" 2>&1 &
    DIALER_PID=$!
    local i
    for i in $(seq 50); do
        [[ -S "$DEMO_WORK/dialer.sock" ]] && break
        sleep 0.1
    done
    echo "Dial service:   $DEMO_WORK/dialer.sock (pppd stand-in, tunnel server $DEMO_VPN_SERVER)"
    echo
}

HEADLESS=0
[[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]] && HEADLESS=1

if [[ -z "${TULGO_DEMO_NAMESPACE:-}" ]]; then
    install_missing_packages
    echo "Building into $DEMO_BUILD ..."
    configure_and_build "$DEMO_BUILD" -DTULGO_SERVICE_BASE_URL="http://127.0.0.1:$DEMO_PORT"
    # Without a display, as root, the demo also dials a tunnel. It then runs in
    # a network and mount namespace of its own, so nothing of this machine's
    # network changes.
    if [[ $HEADLESS == 1 && $(id -u) == 0 ]] && unshare -n -m true 2>/dev/null; then
        exec env TULGO_DEMO_NAMESPACE=1 unshare -n -m --propagation private bash "$0" "$@"
    fi
else
    set_up_private_network
fi
trap stop_site EXIT
start_site
[[ -n "${TULGO_DEMO_NAMESPACE:-}" ]] && start_dialer
run_requests

# run_client: the real program on the user's display.
run_client() {
    echo
    echo "Starting the client. Log in with ID $DEMO_ID and password $DEMO_PASSWORD."
    echo "(Close its window and answer Yes to end the demo.)"
    "$DEMO_BUILD/app/tulgo-client"
}

# run_client_headless: the windows driven under Xvfb, with pictures of each.
run_client_headless() {
    local shots="$DEMO_BUILD/screenshots"
    rm -rf "$shots"
    mkdir -p "$shots" "$DEMO_WORK/home"
    echo
    local session=()
    if [[ -n "$DIALER_PID" ]]; then
        session=("$DEMO_WORK/dialer.sock")
        echo "No display: driving the windows under Xvfb (log in, options, connect, disconnect), screenshots in $shots"
    else
        echo "No display: driving the windows under Xvfb (log in, options), screenshots in $shots"
    fi
    # The client's settings go to a private home of the demo, not yours.
    HOME="$DEMO_WORK/home" XDG_CACHE_HOME="$DEMO_WORK/home/cache" XDG_DATA_HOME="$DEMO_WORK/home/data" \
        XDG_RUNTIME_DIR="" QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 1280x900x24" \
        "$DEMO_BUILD/tools/ui_demo/tulgo-ui-demo" "http://127.0.0.1:$DEMO_PORT" "$DEMO_ID" "$DEMO_PASSWORD" "$shots" "${session[@]}"
}

echo
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    run_client
else
    run_client_headless
fi
