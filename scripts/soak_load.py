#!/usr/bin/env python3
"""Load for the soak script: Modbus TCP clients (reads and writes of registers and coils), and on
the serial ports' outside ends a Modbus RTU master, an expansion module and a free-port peer, for a
given time. Every Modbus request must get its answer, well formed and in order; prints the counts
and exits 1 on any lost, late or wrong answer, or when the module or the free port saw no traffic.

  soak_load.py --port P --conns N --seconds S [--serial DEV --station N]
               [--module DEV --module-station N] [--free DEV]
"""
import argparse, os, select, socket, struct, sys, time, termios


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


# The requests each connection cycles through: read 10 holding registers from 40001, write its
# own holding register 40201 + k, write its own coil 17 + k % 16, read 32 coils. The writes land
# next to the registers and bits the program writes, so every kind of access meets another.
def tcp_request(c, k):
    step = c["step"]
    c["step"] = (step + 1) % 4
    if step == 0:
        return 3, struct.pack(">BBHH", 1, 3, 0, 10)
    if step == 1:
        return 6, struct.pack(">BBHH", 1, 6, 200 + k, c["tid"])
    if step == 2:
        return 5, struct.pack(">BBHH", 1, 5, 16 + k % 16, 0xFF00 if c["tid"] & 2 else 0)
    return 1, struct.pack(">BBHH", 1, 1, 0, 32)


def tcp_load(port, conns, seconds, stats):
    def connect():
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.setblocking(False)
        return s

    socks = [{"s": connect(), "k": k, "tid": 0, "step": 0, "fn": 0, "sent": None, "buf": b"", "answers": 0}
             for k in range(conns)]
    end = time.monotonic() + seconds
    by_fd = {c["s"].fileno(): c for c in socks}

    def send(c):
        c["tid"] = (c["tid"] + 1) & 0xFFFF
        c["fn"], pdu = tcp_request(c, c["k"])
        c["s"].send(struct.pack(">HHH", c["tid"], 0, len(pdu)) + pdu)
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
            while len(c["buf"]) >= 8:
                tid, proto, length = struct.unpack(">HHH", c["buf"][:6])
                if len(c["buf"]) < 6 + length:
                    break
                ans, c["buf"] = c["buf"][:6 + length], c["buf"][6 + length:]
                if tid != c["tid"] or proto != 0 or ans[7] != c["fn"]:
                    stats["tcp_wrong"] += 1
                stats["tcp_answers"] += 1
                c["sent"] = None
                c["answers"] += 1
                if time.monotonic() < end:
                    if c["answers"] % 2000 == 0 and not c["buf"]:
                        # Now and then a new connection: a connection thread ends, another starts.
                        del by_fd[c["s"].fileno()]
                        c["s"].close()
                        c["s"] = connect()
                        by_fd[c["s"].fileno()] = c
                        stats["tcp_reconnects"] += 1
                    send(c)
        if time.monotonic() >= end and all(c["sent"] is None for c in socks):
            break
    for c in socks:
        c["s"].close()


def open_raw(dev):
    fd = os.open(dev, os.O_RDWR | os.O_NOCTTY)
    attrs = termios.tcgetattr(fd)
    attrs[0] = attrs[1] = attrs[3] = 0
    attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


def module_slave(dev, station, seconds):
    """An expansion module the controller polls as a Modbus RTU master: answers reads of holding
    registers (function 3) with register k holding k. Prints the count; fails if it never saw one."""
    fd = open_raw(dev)
    end = time.monotonic() + seconds
    got, served = b"", 0
    while time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.2)
        if not r:
            got = b""  # a silent interval ends a frame
            continue
        got += os.read(fd, 256)
        while len(got) >= 8:
            req, got = got[:8], got[8:]
            if req[0] != station or req[1] != 3 or crc16(req) != 0:
                got = b""
                break
            start, count = struct.unpack(">HH", req[2:6])
            ans = struct.pack(">BBB", station, 3, 2 * count) + b"".join(struct.pack(">H", (start + i) & 0xFFFF) for i in range(count))
            os.write(fd, ans + struct.pack("<H", crc16(ans)))
            served += 1
    print("module: %d polls answered" % served)
    return served > 0


def free_port_echo(dev, seconds):
    """A peer on a free port the program echoes: sends 8 bytes every 50 ms and counts the echoes,
    and every tenth time a burst that arrives while the echo runs. While the program is stopped
    for a download nothing comes back, so only the echoes that came are checked (and that some
    did)."""
    fd = open_raw(dev)
    end = time.monotonic() + seconds
    sent = echoed = wrong = 0
    n = 0
    while time.monotonic() < end:
        termios.tcflush(fd, termios.TCIFLUSH)
        n = (n + 1) & 0xFF
        msg = bytes((n + i) & 0xFF for i in range(8))
        if n % 10 == 0:
            # A burst: the next reception arrives while the interrupt task reads this one.
            for _ in range(4):
                os.write(fd, msg)
                time.sleep(0.002)
            time.sleep(0.2)
            continue
        os.write(fd, msg)
        sent += 1
        got = b""
        deadline = time.monotonic() + 0.5
        while len(got) < len(msg) and time.monotonic() < deadline:
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                got += os.read(fd, 256)
        if got == msg:
            echoed += 1
        elif got:
            wrong += 1
        time.sleep(0.05)
    print("free port: %d sent, %d echoed, %d partial or wrong" % (sent, echoed, wrong))
    return echoed > 0


def child(fn, *args):
    pid = os.fork()
    if pid == 0:
        try:
            ok = fn(*args)
        except Exception as e:  # reported like any failure of the load
            print("%s: %s" % (fn.__name__, e))
            ok = False
        sys.stdout.flush()
        os._exit(0 if ok else 1)
    return pid


def rtu_step(fd, station, stats, cfg):
    if cfg:
        # The configuration protocol on the same port: 16 bytes of the system record from 32 (the
        # settings of port 2, which the configuration client writes meanwhile).
        req = struct.pack(">BBBBBHB", station, 0x89, 0xFE, 1, 1, 32, 16)
        fn, want = 0x89, 8 + 16 + 2
    else:
        req = struct.pack(">BBHH", station, 3, 0, 4)
        fn, want = 3, 5 + 8
    req += struct.pack("<H", crc16(req))
    stats["rtu_requests"] += 1
    # Re-applying the serial settings (the configuration client writes the system record, which
    # re-applies every port) discards what a port had received and not yet read: a request
    # caught in that moment is never seen, and a master sends it again, once.
    for attempt in range(2):
        if attempt:
            stats["rtu_repeated"] += 1
            termios.tcflush(fd, termios.TCIFLUSH)
        os.write(fd, req)
        got = b""
        deadline = time.monotonic() + 5
        while len(got) < want and time.monotonic() < deadline:
            r, _, _ = select.select([fd], [], [], 0.2)
            if r:
                got += os.read(fd, 256)
        if got:
            break
    if len(got) < want:
        stats["rtu_lost"] += 1
    elif crc16(got[:want]) != 0 or got[0] != station or got[1] != fn:
        stats["rtu_wrong"] += 1
    else:
        stats["rtu_answers"] += 1


def rtu_master(dev, station, seconds):
    fd = open_raw(dev)
    rs = dict.fromkeys(["rtu_requests", "rtu_answers", "rtu_lost", "rtu_wrong", "rtu_repeated"], 0)
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        rtu_step(fd, station, rs, n % 4 == 3)
        n += 1
        time.sleep(0.05)
    print("rtu: %d requests, %d answered, %d lost, %d wrong, %d sent again" %
          (rs["rtu_requests"], rs["rtu_answers"], rs["rtu_lost"], rs["rtu_wrong"], rs["rtu_repeated"]))
    return rs["rtu_lost"] == 0 and rs["rtu_wrong"] == 0 and rs["rtu_answers"] > 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--conns", type=int, default=64)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--serial", help="outside end of a Modbus RTU slave port: a master asks it")
    ap.add_argument("--station", type=int, default=1)
    ap.add_argument("--module", help="outside end of a Modbus RTU master port: a module answers it")
    ap.add_argument("--module-station", type=int, default=5)
    ap.add_argument("--free", help="outside end of a free port whose bytes the program echoes")
    a = ap.parse_args()
    stats = dict.fromkeys(["tcp_requests", "tcp_answers", "tcp_lost", "tcp_wrong", "tcp_closed", "tcp_reconnects"], 0)
    children = []
    if a.serial:
        children.append(child(rtu_master, a.serial, a.station, a.seconds))
    if a.module:
        children.append(child(module_slave, a.module, a.module_station, a.seconds))
    if a.free:
        children.append(child(free_port_echo, a.free, a.seconds))
    tcp_load(a.port, a.conns, a.seconds, stats)
    print("tcp: %d connections (%d new ones on the way), %d requests, %d answered, %d lost, %d wrong, %d closed" %
          (a.conns, stats["tcp_reconnects"], stats["tcp_requests"], stats["tcp_answers"], stats["tcp_lost"],
           stats["tcp_wrong"], stats["tcp_closed"]))
    sys.stdout.flush()
    ok = stats["tcp_lost"] == 0 and stats["tcp_wrong"] == 0 and stats["tcp_closed"] == 0
    ok = ok and stats["tcp_answers"] == stats["tcp_requests"]
    for pid in children:
        _, st = os.waitpid(pid, 0)
        ok = ok and os.WIFEXITED(st) and os.WEXITSTATUS(st) == 0
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
