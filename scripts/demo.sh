#!/usr/bin/env bash
# The demo: installs what is missing, builds into build-demo/ against a site on
# this machine, starts the reference site with a fresh demo account and sends
# the client's service requests to it, printing each request and answer.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

DEMO_PORT=18480
DEMO_BUILD="$ROOT/build-demo"
DEMO_WORK=""
SITE_PID=""
DEMO_ID="demo"
DEMO_PASSWORD=""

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
        --download-dir "$DEMO_WORK/downloads" --vpn-server 127.0.0.1 >"$DEMO_WORK/site.out" &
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

install_missing_packages
echo "Building into $DEMO_BUILD ..."
configure_and_build "$DEMO_BUILD" -DTULGO_SERVICE_BASE_URL="http://127.0.0.1:$DEMO_PORT"
trap stop_site EXIT
start_site
run_requests
