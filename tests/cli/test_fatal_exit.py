"""A run that ends in the middle: what it says, in which order, and with
which status. Failures while moving archive data end with the statistics
(and the problem summary when problems were counted); an error-control abort
with the statistics alone; a plain fatal message with nothing after it. The
same with and without the FIFO."""
import os
import threading
from trovtest import run, expect, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()


def put(name, content):
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.write(content)
    return path


def member(name, payload):
    return header(name, size=len(payload)) + data(payload)


def cut_member():
    """A header whose data the archive does not hold."""
    return header(b"big", size=20000) + b"y" * 5000


bad_sum = bytearray(header(b"second"))
bad_sum[148:156] = b"0000000\0"

cut = put("cut.tar", archive(member(b"small", b"abc"), cut_member(), end=0))
escape_then_cut = put("escape-cut.tar", archive(member(b"../up", b"u"), member(b"ok", b"k"), cut_member(), end=0))
escape = put("escape.tar", archive(member(b"../up", b"u"), member(b"ok", b"k")))
bad_header = put("badsum.tar", archive(member(b"first", b"abc"), bytes(bad_sum)))
odd_record = os.path.join(tmp, "odd.pipe")
os.mkfifo(odd_record)
missing = os.path.join(tmp, "missing.tar")

STATS = "trov: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n"
CUT = ("trov: Tar file too small (amount: 0 bytes).\n"
       "trov: Unexpected EOF on input.\n"
       "trov: Cannot recover from error - exiting.\n")
ESCAPE = "trov: '../up' contains '..', skipping ...\n"
SUMMARY = ("trov: The following problems occurred during archive processing:\n"
           "trov: Cannot: stat 0, open 0, read/write 0. Size changed 0.\n"
           "trov: Missing links 0, Name too long 0, File too big 0, Not dumped 0.\n"
           "trov: Skipped for security reason: path name 1, link name 0.\n")

cases = [
    ("archive ends inside a member", ["-t", f"f={cut}"], 255, CUT + STATS),
    ("problems counted before the archive ends", ["-x", f"f={escape_then_cut}"], 255,
     ESCAPE + CUT + STATS + SUMMARY),
    ("bad header without -i", ["-t", f"f={bad_header}"], 255,
     "trov: Checksum error at: 2: 00 should be 012430.\n" + STATS),
    ("error-control abort: statistics, no summary", ["-x", "-e", f"f={escape}"], 253,
     ESCAPE + "trov: Error is considered fatal, aborting.\n" + STATS),
    ("plain fatal message: nothing after it", ["-t", f"f={missing}"], 2,
     f"trov: No such file or directory. Cannot open '{missing}'.\n"),
]
for label, args, rc, err in cases:
    # Listing a plain file skips the FIFO unless -fifo asks for it.
    for fifo in ([], ["-fifo"], ["-no-fifo"]):
        dest = tempdir()
        expect(f"{label} {fifo}", run(args[:1] + fifo + args[1:], argv0="trov", cwd=dest), rc=rc, err=err)

# A first record off a 512-byte boundary from a pipe: no size to go on.
for fifo in ([], ["-fifo"], ["-no-fifo"]):
    feeder = threading.Thread(target=lambda: open(odd_record, "wb").write(b"\0" * 1000), daemon=True)
    feeder.start()
    expect(f"first record not a multiple of 512 {fifo}", run(["-t"] + fifo + [f"f={odd_record}"], argv0="trov"),
           rc=255, err="trov: Invalid blocksize 1000 bytes.\ntrov: 0 blocks + 0 bytes (total of 0 bytes = 0.00k).\n")
    feeder.join()

finish()
