"""Failures that must not look like success: output that cannot be written,
and an archive that ends inside a member's header. The run fails and says
so; it never ends as a success that lost what it was to show."""
import os
import subprocess
from trovtest import TROV, run, expect, check, finish, tempdir
from tarbytes import header, data, archive
import cpiobytes
import tarbytes

tmp = tempdir()
members = [header(f"f{i}".encode(), size=3) + data(b"abc") for i in range(200)]
arch = os.path.join(tmp, "a.tar")
with open(arch, "wb") as f:
    f.write(archive(*members))

# Standard output on a device that refuses every write, for a long listing
# (written while the run goes on) and a short one (written at the end).
LOST = "trov: No space left on device. Error writing standard output.\n"
cases = [
    ("long listing", ["-t", "-v", f"f={arch}"]),
    ("short listing", ["-t", f"f={arch}", "f7"]),
    ("extraction lines", ["-x", "-v", "-no-fsync", f"f={arch}"]),
]
for label, args in cases:
    for fifo in ([], ["-fifo"], ["-no-fifo"]):
        dest = tempdir()
        with open("/dev/full", "wb") as full:
            p = subprocess.run(["trov"] + args[:1] + fifo + args[1:], executable=TROV, stdout=full,
                               stderr=subprocess.PIPE, cwd=dest, env=dict(os.environ, LC_ALL="C"), timeout=60)
        err = p.stderr.decode()
        check(f"{label} {fifo}: fails", p.returncode == 254, f"rc={p.returncode} {err!r}")
        check(f"{label} {fifo}: said once", err.count(LOST) == 1, err)
        check(f"{label} {fifo}: before the statistics", err.find(LOST) < err.find(" blocks + "), err)

# The same runs with a working standard output stay quiet and succeed.
for label, args in cases:
    r = run(args, argv0="trov", cwd=tempdir())
    expect(f"{label}: normal output", r, rc=0)
    check(f"{label}: no write error", "Error writing" not in r.err, r.err)

# An archive cut inside a header has lost that member: the run ends as an
# archive cut inside data does. Cut where a header would start, it merely
# lacks its end. For each format: the archive, where the second header
# starts, and its size.
first, second = b"first\n" * 200, b"second\n" * 30
tar_bytes = header(b"a", size=len(first)) + data(first) + header(b"b", size=len(second)) + data(second)
odc_a = cpiobytes.odc(b"a", first)
odc_bytes = odc_a + cpiobytes.odc(b"b", second, ino=2) + cpiobytes.odc(cpiobytes.TRAILER, ino=0)
asc_a = cpiobytes.asc(b"a", first)
asc_bytes = asc_a + cpiobytes.asc(b"b", second, ino=2) + cpiobytes.asc(cpiobytes.TRAILER, ino=0)
bin_a = cpiobytes.binary(b"a", first)
bin_bytes = bin_a + cpiobytes.binary(b"b", second, ino=2) + cpiobytes.binary(cpiobytes.TRAILER, ino=0)
formats = [("tar", tar_bytes, 512 + len(data(first)), 512), ("odc", odc_bytes, len(odc_a), 76),
           ("asc", asc_bytes, len(asc_a), 110), ("bin", bin_bytes, len(bin_a), 26)]
CUT = "trov: Unexpected EOF on input.\ntrov: Cannot recover from error - exiting.\n"
for fmt, whole, start, size in formats:
    for into in (1, size // 2, size - 1):
        cut = os.path.join(tmp, f"cut-{fmt}-{into}")
        with open(cut, "wb") as f:
            f.write(whole[:start + into])
        for fifo in ([], ["-fifo"], ["-no-fifo"]):
            label = f"{fmt} cut {into} bytes into a header {fifo}"
            r = run(["-t"] + fifo + [f"f={cut}"], argv0="trov")
            expect(label, r, rc=255, out="a\n", err_has=CUT)
            check(f"{label}: no end-of-archive note", "Hard EOF" not in r.err, r.err)
    at_boundary = os.path.join(tmp, f"boundary-{fmt}")
    with open(at_boundary, "wb") as f:
        f.write(whole[:start])
    r = run(["-t", f"f={at_boundary}"], argv0="trov")
    # Only the trailer ends a cpio archive.
    if fmt == "tar":
        expect(f"{fmt} cut where a header would start", r, rc=0, out="a\n", err_has="Hard EOF on input")
    else:
        expect(f"{fmt} cut where a header would start", r, rc=255, out="a\n", err_has=CUT)

# Cut after a long name or extended header: the member it was written for
# is lost. After a global header nothing is.
long_name = b"n" * 150
GNU = b"ustar  \0"
meta = [("extended header", header(b"PaxHeader/x", size=len(tarbytes.pax_record("path", long_name)), typeflag=b"x")
         + data(tarbytes.pax_record("path", long_name)), 255),
        ("long name", header(b"././@LongLink", size=151, typeflag=b"L", magic=GNU) + data(long_name + b"\0"), 255),
        ("long link", header(b"././@LongLink", size=151, typeflag=b"K", magic=GNU) + data(long_name + b"\0"), 255),
        ("global header", header(b"GlobalHead", size=len(tarbytes.pax_record("comment", "c")), typeflag=b"g")
         + data(tarbytes.pax_record("comment", "c")), 0)]
for label, block, rc in meta:
    path = os.path.join(tmp, "meta-" + label.replace(" ", "-"))
    magic = GNU if label.startswith("long") else b"ustar\x0000"
    with open(path, "wb") as f:
        f.write(header(b"a", size=len(first), magic=magic) + data(first) + block)
    for op in (["-t"], ["-x", f"C={tempdir()}"]):
        r = run(op + [f"f={path}"], argv0="trov")
        expect(f"cut after the {label} {op[0]}", r, rc=rc, err_has=CUT if rc else "Hard EOF on input")

finish()
