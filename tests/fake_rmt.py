"""A stand-in remote tape server for the tests, run by a stand-in remote
shell: it speaks the rmt protocol on standard input and output over a real
file, and can be told to misbehave in one way.

    fake_rmt.py MODE [LOG]

MODE "good" answers like a sound server that reads the seek request's
offset before its origin; the other modes lie or break at one point (see
MODES). With LOG every request line is appended to that file."""
import os
import socket
import sys

MODES = {
    "good": "sound server, offset read before origin",
    "overcount": "answers a read with more bytes than asked for",
    "garbage": "answers the first read with a line that is no reply",
    "noline": "answers the first read with 200 bytes and no newline",
    "bignum": "answers the first read with a count too large for 64 bits",
    "negative": "answers the first read with a negative count",
    "short": "announces a full read, sends half of it and leaves",
    "error5": "answers the first read with E5 and a text, then works again",
    "fatal": "answers the first read with F5 and a text",
    "writelie": "claims to have written more than was sent",
    "diewrite": "leaves after the third write",
    "silentopen": "answers the open with A0 and then leaves without a word",
    "deaf": "stops reading before it answers the open: every later request meets a closed door",
    "enospc": "answers the third write with E28 (no space left)",
    "eio3": "answers the third read with E5 and every later one too",
    "dieread3": "leaves after the third read request, before answering it",
    "writegarbage": "answers the second write with a line that is no reply",
    "translating": "takes the protocol's own tape numbers (answers the probe with A1)",
}

mode = sys.argv[1]
log = open(sys.argv[2], "a") if len(sys.argv) > 2 else None
inp = sys.stdin.buffer
out = sys.stdout.buffer
fd = None
reads = writes = 0


def line():
    s = inp.readline()
    if not s:
        sys.exit(0)
    if log:
        log.write(s.decode("latin-1"))
        log.flush()
    return s.rstrip(b"\n").decode("latin-1")


def reply(text, data=b""):
    out.write(text.encode() + b"\n" + data)
    out.flush()


def error(e):
    reply(f"E{e.errno}\n{os.strerror(e.errno)}")


while True:
    req = line()
    kind, arg = req[:1], req[1:]
    try:
        if kind == "O":
            flags = line().split()[0]
            access = int(flags, 0) & 3
            fd = os.open(arg, [os.O_RDONLY, os.O_WRONLY, os.O_RDWR][access] | (os.O_CREAT if access else 0), 0o666)
            if mode == "deaf":
                socket.socket(fileno=os.dup(0)).shutdown(socket.SHUT_RD)
                reply("A0")
                sys.exit(0)
            reply("A0")
            if mode == "silentopen":
                sys.exit(0)
        elif kind == "C":
            os.close(fd)
            fd = None
            reply("A0")
        elif kind == "R":
            count = int(arg)
            reads += 1
            if mode == "dieread3" and reads == 3:
                sys.exit(1)
            if mode == "eio3" and reads >= 3:
                reply("E5\nInput/output error on purpose")
                continue
            data = os.read(fd, count)
            if reads == 1 and mode != "good":
                if mode == "overcount":
                    reply(f"A{count * 2}", data + data)
                    continue
                if mode == "garbage":
                    reply("Xwhat")
                    continue
                if mode == "noline":
                    out.write(b"A" * 200)
                    out.flush()
                    continue
                if mode == "bignum":
                    reply("A99999999999999999999999")
                    continue
                if mode == "negative":
                    reply("A-5")
                    continue
                if mode == "short":
                    out.write(f"A{count}\n".encode() + data[: count // 2])
                    out.flush()
                    sys.exit(0)
                if mode == "error5":
                    reply("E5\nInput/output error on purpose")
                    os.lseek(fd, -len(data), os.SEEK_CUR)
                    continue
                if mode == "fatal":
                    reply("F5\nthe tape is on fire")
                    continue
            reply(f"A{len(data)}", data)
        elif kind == "W":
            count = int(arg)
            data = inp.read(count)
            writes += 1
            if mode == "diewrite" and writes == 3:
                sys.exit(1)
            if mode == "enospc" and writes == 3:
                reply("E28\nNo space left on device")
                continue
            if mode == "writegarbage" and writes == 2:
                reply("Xwhat")
                continue
            n = os.write(fd, data)
            reply(f"A{n + 512 if mode == 'writelie' else n}")
        elif kind == "L":
            offset = int(arg)
            origin = int(line())
            if origin not in (0, 1, 2):
                reply("E22\nInvalid argument")
                continue
            reply(f"A{os.lseek(fd, offset, origin)}")
        elif kind == "I":
            line()
            if mode == "translating":
                reply("A1" if arg == "-1" else "A0")
            else:
                reply("E25\nInappropriate ioctl for device")
        else:
            reply("E22\nGarbage command")
    except OSError as e:
        error(e)
