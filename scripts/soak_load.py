#!/usr/bin/env python3
"""Load for the soak script: Modbus TCP clients and a Modbus RTU master on a serial port's outside
end, for a given time. Every request must get its answer, well formed and in order; prints the
counts and exits 1 on any lost, late or wrong answer.

  soak_load.py --port P --conns N --seconds S [--serial DEV --station N]
"""
import argparse, os, select, socket, struct, sys, time, termios


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def tcp_load(port, conns, seconds, stats):
    socks = []
    for _ in range(conns):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.setblocking(False)
        socks.append({"s": s, "tid": 0, "sent": None, "buf": b""})
    end = time.monotonic() + seconds
    by_fd = {c["s"].fileno(): c for c in socks}

    def send(c):
        c["tid"] = (c["tid"] + 1) & 0xFFFF
        # Read 10 holding registers from 40001.
        c["s"].send(struct.pack(">HHHBBHH", c["tid"], 0, 6, 1, 3, 0, 10))
        c["sent"] = time.monotonic()
        stats["tcp_requests"] += 1

    for c in socks:
        send(c)
    while socks:
        now = time.monotonic()
        for c in socks:
            if c["sent"] is not None and now - c["sent"] > 5:
                stats["tcp_lost"] += 1
                c["sent"] = None
        ready, _, _ = select.select([c["s"] for c in socks], [], [], 0.5)
        for s in ready:
            c = by_fd[s.fileno()]
            data = s.recv(4096)
            if not data:
                stats["tcp_closed"] += 1
                socks.remove(c)
                continue
            c["buf"] += data
            while len(c["buf"]) >= 29:
                ans, c["buf"] = c["buf"][:29], c["buf"][29:]
                tid, proto, length, unit, fn, count = struct.unpack(">HHHBBB", ans[:9])
                if tid != c["tid"] or proto != 0 or length != 23 or fn != 3 or count != 20:
                    stats["tcp_wrong"] += 1
                stats["tcp_answers"] += 1
                c["sent"] = None
                if time.monotonic() < end:
                    send(c)
        if time.monotonic() >= end and all(c["sent"] is None for c in socks):
            break
    for c in socks:
        c["s"].close()


def rtu_step(fd, station, stats):
    req = struct.pack(">BBHH", station, 3, 0, 4)
    req += struct.pack("<H", crc16(req))
    os.write(fd, req)
    stats["rtu_requests"] += 1
    want = 5 + 8
    got = b""
    deadline = time.monotonic() + 5
    while len(got) < want and time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            got += os.read(fd, 256)
    if len(got) < want:
        stats["rtu_lost"] += 1
    elif crc16(got[:want]) != 0 or got[0] != station or got[1] != 3:
        stats["rtu_wrong"] += 1
    else:
        stats["rtu_answers"] += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--conns", type=int, default=64)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--serial")
    ap.add_argument("--station", type=int, default=1)
    a = ap.parse_args()
    stats = dict.fromkeys(["tcp_requests", "tcp_answers", "tcp_lost", "tcp_wrong", "tcp_closed",
                           "rtu_requests", "rtu_answers", "rtu_lost", "rtu_wrong"], 0)
    if a.serial:
        pid = os.fork()
        if pid == 0:
            fd = os.open(a.serial, os.O_RDWR | os.O_NOCTTY)
            attrs = termios.tcgetattr(fd)
            attrs[0] = attrs[1] = attrs[3] = 0
            attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
            rs = dict.fromkeys(stats, 0)
            end = time.monotonic() + a.seconds
            while time.monotonic() < end:
                rtu_step(fd, a.station, rs)
                time.sleep(0.05)
            print("rtu: %d requests, %d answered, %d lost, %d wrong" %
                  (rs["rtu_requests"], rs["rtu_answers"], rs["rtu_lost"], rs["rtu_wrong"]))
            os._exit(0 if rs["rtu_lost"] == 0 and rs["rtu_wrong"] == 0 and rs["rtu_answers"] > 0 else 1)
    tcp_load(a.port, a.conns, a.seconds, stats)
    print("tcp: %d connections, %d requests, %d answered, %d lost, %d wrong, %d closed" %
          (a.conns, stats["tcp_requests"], stats["tcp_answers"], stats["tcp_lost"], stats["tcp_wrong"],
           stats["tcp_closed"]))
    ok = stats["tcp_lost"] == 0 and stats["tcp_wrong"] == 0 and stats["tcp_closed"] == 0
    ok = ok and stats["tcp_answers"] == stats["tcp_requests"]
    if a.serial:
        _, st = os.waitpid(pid, 0)
        ok = ok and os.WIFEXITED(st) and os.WEXITSTATUS(st) == 0
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
