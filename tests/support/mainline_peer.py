#!/usr/bin/python3
"""A libtorrent node of the Mainline DHT for tests, run in a network namespace of the test's own.

It joins through the nodes given, puts one mutable item until some node takes it, and looks up another until it is
found. It reports in JSON lines on standard output, and runs until it is killed.
"""

import argparse
import ctypes
import hashlib
import json
import time

import libtorrent as lt


def endpoint(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def signing_keys(seed):
    """libtorrent signs with the expanded secret; the public key comes from libsodium, as the engine's does."""
    expanded = bytearray(hashlib.sha512(seed).digest())
    expanded[0] &= 248
    expanded[31] &= 63
    expanded[31] |= 64
    sodium = ctypes.CDLL("libsodium.so.23")
    public, secret = ctypes.create_string_buffer(32), ctypes.create_string_buffer(64)
    if sodium.crypto_sign_seed_keypair(public, secret, seed) != 0:
        raise RuntimeError("no key pair")
    return public.raw, bytes(expanded)


def item_value(alert):
    """The value of a found item; nothing when none was found."""
    try:
        item = alert.item
    except RuntimeError:
        return None
    value = item.get("value") if isinstance(item, dict) else item
    if isinstance(value, str):
        return value.encode()
    return value if isinstance(value, bytes) and value else None


def report(**what):
    print(json.dumps(what), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--node", action="append", default=[])
    parser.add_argument("--seed", default="")
    parser.add_argument("--salt", default="")
    parser.add_argument("--value", default="")
    parser.add_argument("--get-key", default="")
    parser.add_argument("--get-salt", default="")
    args = parser.parse_args()

    session = lt.session(
        {
            "listen_interfaces": args.listen,
            "enable_dht": True,
            "dht_bootstrap_nodes": "",
            "enable_lsd": False,
            "enable_upnp": False,
            "enable_natpmp": False,
            "dht_restrict_routing_ips": False,
            "dht_restrict_search_ips": False,
            "dht_ignore_dark_internet": False,
            "dht_enforce_node_id": False,
            "dht_prefer_verified_node_ids": False,
            "dht_block_ratelimit": 1000000,
            "dht_upload_rate_limit": 1000000,
            "alert_mask": lt.alert.category_t.dht_notification | lt.alert.category_t.dht_operation_notification,
        }
    )
    for node in args.node:
        session.add_dht_node(endpoint(node))

    public, secret = signing_keys(bytes.fromhex(args.seed)) if args.seed else (None, None)
    wanted = bytes.fromhex(args.get_key) if args.get_key else None
    put_done = public is None
    found = wanted is None
    next_put = next_get = time.monotonic() + 2
    while True:
        now = time.monotonic()
        if not put_done and now >= next_put:
            next_put = now + 3
            session.dht_put_mutable_item(secret, public, args.value.encode(), args.salt.encode())
        if not found and now >= next_get:
            next_get = now + 2
            session.dht_get_mutable_item(wanted, args.get_salt.encode())
        session.wait_for_alert(200)
        for alert in session.pop_alerts():
            if isinstance(alert, lt.dht_put_alert) and not put_done:
                report(put=alert.num_success)
                put_done = alert.num_success > 0
            elif isinstance(alert, lt.dht_mutable_item_alert) and not found:
                value = item_value(alert)
                if value is not None:
                    found = True
                    report(got=value.hex(), seq=alert.seq)


if __name__ == "__main__":
    main()
