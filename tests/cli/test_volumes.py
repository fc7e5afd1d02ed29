"""Multi-volume archives and volume headers: a tsize= archive over three
volume files lists and extracts whole with and without the FIFO, a file
spanning volumes included; continuation volumes carry their headers and a
wrong one is refused; VOLHDR= labels are written, shown and checked."""
import os
import re
import shutil
from tarbytes import header, archive
from trovtest import run, expect, check, finish, tempdir

tmp = tempdir()
src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "d"))
# 700000 bytes start on the first volume and end on the third.
files = {"big": os.urandom(700000), "d/small": b"small\n", "d/mid": os.urandom(150000), "z": b"last\n"}
for name, data in files.items():
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)
VOLS = ["f=v1", "f=v2", "f=v3"]


def same_tree(root):
    return all(open(os.path.join(root, "src", n), "rb").read() == d for n, d in files.items())


for fmt in ("xtrov", "exustar"):
    for fifo in ([], ["-no-fifo"]):
        label = f"{fmt} {' '.join(fifo) or 'fifo'}"
        case = os.path.join(tmp, f"{fmt}{len(fifo)}")
        os.makedirs(case)
        shutil.copytree(src, os.path.join(case, "src"))
        r = run(["-c", f"H={fmt}", "-multivol", "tsize=300k", *VOLS, "new-volume-script=true", *fifo, "src"],
                argv0="trov", cwd=case)
        check(f"{label}: created", r.rc == 0, repr(r))
        sizes = [os.path.getsize(os.path.join(case, v)) for v in ("v1", "v2", "v3")]
        check(f"{label}: three volumes", sizes[:2] == [307200, 307200] and 0 < sizes[2] < 307200, sizes)
        # The second volume goes on with the big file: its continuation
        # header says where, and how much of the file is left.
        v2 = open(os.path.join(case, "v2"), "rb").read()
        at = 0
        if fmt == "exustar":
            check(f"{label}: global header first", v2[156:157] == b"g", v2[:200])
            at = 512 + (int(v2[124:135], 8) + 511) // 512 * 512
            if v2[at + 156:at + 157] == b"x":
                at += 512 + (int(v2[at + 124:at + 135], 8) + 511) // 512 * 512
        cont = v2[at:at + 512]
        check(f"{label}: continuation header", cont[:16] == b"././@MultHeader\0" and cont[156:157] == b"M",
              cont[:160])
        left = int(cont[124:135].strip(b" \0") or b"0", 8)
        if fmt == "xtrov":
            offset = int(cont[464:475].strip(b" \0") or b"0", 8)
            real = int(cont[452:463].strip(b" \0") or b"0", 8)
        else:
            records = v2[:at].decode("latin-1")
            found = [re.search(rf"VELKOR\.{k}=(\d+)\n", records) for k in ("offset", "realsize")]
            offset, real = (int(m.group(1)) if m else -1 for m in found)
        check(f"{label}: continuation offset and sizes", 0 < left < 700000 and offset + left == 700000 and
              real == 700000, f"{left} {offset} {real}")
        out = os.path.join(case, "out")
        os.makedirs(out)
        listing = run(["-t", "-multivol", *VOLS, "new-volume-script=true", *fifo], argv0="trov", cwd=case)
        check(f"{label}: listed", listing.rc == 0, repr(listing))
        names = [n for n in listing.out.splitlines() if n.startswith("src")]
        check(f"{label}: every member listed once", sorted(names) ==
              sorted(["src/", "src/d/", "src/d/small", "src/d/mid", "src/big", "src/z"]), listing.out)
        if fmt == "exustar":
            # Each volume's header shows where that volume starts.
            v = run(["-tv", "-multivol", *VOLS, "new-volume-script=true", *fifo], argv0="trov", cwd=case).out
            marks = [v.find("Volno       1\n"), v.find(" src/big\n"), v.find("Volno       2\n"),
                     v.find("Volno       3\n")]
            check(f"{label}: volume headers in order", -1 not in marks and marks == sorted(marks), f"{marks} {v!r}")
        r = run(["-x", "-multivol", *VOLS, "new-volume-script=true", f"C={out}", *fifo], argv0="trov", cwd=case)
        check(f"{label}: extracted", r.rc == 0, repr(r))
        check(f"{label}: tree equal", same_tree(out))

# One archive name, the script changes the medium: it puts the written
# volume away, and when reading brings the next one in.
case = os.path.join(tmp, "script")
os.makedirs(case)
shutil.copytree(src, os.path.join(case, "src"))
with open(os.path.join(case, "away.sh"), "w") as f:
    f.write('#!/bin/sh\nmv "$2" "vol$(($1 - 1))"\n')
with open(os.path.join(case, "bring.sh"), "w") as f:
    f.write('#!/bin/sh\ncp "vol$1" "$2"\n')
for sh in ("away.sh", "bring.sh"):
    os.chmod(os.path.join(case, sh), 0o755)
for fifo in ([], ["-no-fifo"]):
    label = f"script {' '.join(fifo) or 'fifo'}"
    r = run(["-c", "H=exustar", "-multivol", "tsize=300k", "f=tape", "new-volume-script=./away.sh", *fifo, "src"],
            argv0="trov", cwd=case)
    os.rename(os.path.join(case, "tape"), os.path.join(case, "vol3"))
    made = all(os.path.exists(os.path.join(case, f"vol{i}")) for i in (1, 2, 3))
    check(f"{label}: three volumes", r.rc == 0 and made, repr(r))
    shutil.copy(os.path.join(case, "vol1"), os.path.join(case, "tape"))
    out = os.path.join(case, f"out{len(fifo)}")
    os.makedirs(out)
    r = run(["-x", "-multivol", "f=tape", "new-volume-script=./bring.sh", f"C={out}", *fifo], argv0="trov", cwd=case)
    check(f"{label}: extracted", r.rc == 0 and same_tree(out), repr(r))

# tsize= without -multivol: every volume holds whole members and is an
# archive of its own.
parts = {f"p{i}": os.urandom(100000) for i in range(5)}
for fmt in ("xtrov", "exustar"):
    for fifo in ([], ["-no-fifo"]):
        label = f"whole members {fmt} {' '.join(fifo) or 'fifo'}"
        case = os.path.join(tmp, f"whole-{fmt}{len(fifo)}")
        os.makedirs(os.path.join(case, "src"))
        for name, data in parts.items():
            with open(os.path.join(case, "src", name), "wb") as f:
                f.write(data)
        r = run(["-c", f"H={fmt}", "tsize=300k", *VOLS, "new-volume-script=true", *fifo, "src"], argv0="trov", cwd=case)
        check(f"{label}: created", r.rc == 0, repr(r))
        seen = []
        for v in ("v1", "v2", "v3"):
            if not os.path.exists(os.path.join(case, v)):
                continue
            out = os.path.join(case, "out-" + v)
            os.makedirs(out)
            r = run(["-x", f"f={v}", f"C={out}"], argv0="trov", cwd=case)
            check(f"{label}: {v} alone", r.rc == 0, repr(r))
            for name in os.listdir(os.path.join(out, "src")):
                seen.append(name)
                check(f"{label}: {v} {name} whole", open(os.path.join(out, "src", name), "rb").read() == parts[name])
        check(f"{label}: every file once", sorted(seen) == sorted(parts), seen)

# A volume that starts with the next member's own extended header: that
# header is the member's (its long name), not part of the volume's headers.
LONGNAME = "b-" + "n" * 140
hit = False
for blocks in range(44, 58):
    case = os.path.join(tmp, f"edge{blocks}")
    os.makedirs(os.path.join(case, "src"))
    with open(os.path.join(case, "src", "a"), "wb") as f:
        f.write(b"a" * blocks * 512)
    with open(os.path.join(case, "src", LONGNAME), "wb") as f:
        f.write(b"b" * 100000)
    names = [f"f=v{i}" for i in range(1, 9)]
    r = run(["-c", "H=exustar", "-multivol", "tsize=30k", *names, "new-volume-script=true", "-no-fifo", "src/a",
             "src/" + LONGNAME], argv0="trov", cwd=case)
    v2 = open(os.path.join(case, "v2"), "rb").read()
    at = 512 + (int(v2[124:135], 8) + 511) // 512 * 512
    hit = hit or (v2[at + 156:at + 157] == b"x" and v2[at:at + 14] == b"././@PaxHeader")
    out = os.path.join(case, "out")
    os.makedirs(out)
    x = run(["-x", "-multivol", *names, "new-volume-script=true", f"C={out}"], argv0="trov", cwd=case)
    got = sorted(os.listdir(os.path.join(out, "src"))) if os.path.isdir(os.path.join(out, "src")) else []
    check(f"member header at a volume start ({blocks})", r.rc == 0 and x.rc == 0 and got == sorted(["a", LONGNAME]),
          f"{got} {x!r}")
check("a volume started with a member's extended header", hit)

# --------------------------------------------- wrong continuation volumes
case = os.path.join(tmp, "order")
os.makedirs(case)
shutil.copytree(src, os.path.join(case, "src"))
check("exustar set", run(["-c", "H=exustar", "-multivol", "tsize=300k", *VOLS, "new-volume-script=true", "src"],
                         argv0="trov", cwd=case).rc == 0)
os.makedirs(os.path.join(case, "other"))
shutil.copytree(src, os.path.join(case, "other", "src"))
check("another set", run(["-c", "H=exustar", "-multivol", "tsize=300k", *VOLS, "new-volume-script=true", "src"],
                         argv0="trov", cwd=os.path.join(case, "other")).rc == 0)
for fifo in ([], ["-no-fifo"]):
    r = run(["-t", "-multivol", "f=v1", "f=v3", "f=v2", "new-volume-script=true", *fifo], argv0="trov", cwd=case)
    expect(f"out of order {fifo}", r, rc=255, err_has=["trov: Volume number 3 does not match expected 2\n",
                                                       "trov: Aborting.\n"])
    r = run(["-t", "-multivol", "f=v1", "f=other/v2", "new-volume-script=true", *fifo], argv0="trov", cwd=case)
    check(f"other set {fifo}", r.rc == 255 and re.search(
        r"trov: Dump date .{24} does not match expected .{24}\n", r.err) is not None, repr(r))

# Same dump date, other volume size: the second volume starts elsewhere.
stamp = os.path.join(case, "stamp")
open(stamp, "w").close()
for sub, size in (("a", "300k"), ("b", "200k")):
    os.makedirs(os.path.join(case, sub))
    shutil.copytree(src, os.path.join(case, sub, "src"))
    names = [f"f=v{i}" for i in range(1, 7)]
    check(f"set {sub}", run(["-c", "H=exustar", "-multivol", f"tsize={size}", *names, "new-volume-script=true",
                             f"dumpdate={stamp}", "src"], argv0="trov", cwd=os.path.join(case, sub)).rc == 0)
r = run(["-t", "-multivol", "f=a/v1", "f=b/v2", "new-volume-script=true", "-no-fifo"], argv0="trov", cwd=case)
expect("volume offset", r, rc=255, err_has="trov: Volume offset 400 does not match expected 600\n")

# ------------------------------------------------------- volume labels
case = os.path.join(tmp, "label")
os.makedirs(case)
for fmt, record_seen in (("xtrov", False), ("exustar", True)):
    arch = os.path.join(case, f"{fmt}.tar")
    r = run(["-c", f"H={fmt}", "VOLHDR=Backup 7", f"f={arch}", "-v", f"C={src}", "z"], argv0="trov")
    check(f"{fmt}: label in the verbose listing", r.rc == 0 and "a Backup 7 special\n" in r.out, repr(r))
    r = run(["-tv", f"f={arch}"], argv0="trov")
    check(f"{fmt}: label member listed", "Backup 7 --Volume Header--" in r.out, r.out)
    check(f"{fmt}: label record", ("Label       Backup 7\n" in r.out) == record_seen, r.out)
    out = os.path.join(case, f"out-{fmt}")
    os.makedirs(out)
    r = run(["-x", "VOLHDR=Backup 7", f"f={arch}", f"C={out}"], argv0="trov")
    check(f"{fmt}: matching label extracts", r.rc == 0 and "trov: Volhdr: Backup 7\n" in r.err and
          os.path.exists(os.path.join(out, "z")), repr(r))
    r = run(["-x", "VOLHDR=Backup 8", f"f={arch}", f"C={out}"], argv0="trov")
    expect(f"{fmt}: other label refused", r, rc=255,
           err_has="trov: Volume Header 'Backup 7' does not match 'Backup 8'.\n")

# Which formats carry the label as a member (V), as global records (g), or not at all.
def typeflags(data):
    at, seen = 0, b""
    while at + 512 <= len(data) and data[at:at + 512] != bytes(512):
        seen += data[at + 156:at + 157]
        at += 512 + (int(data[at + 124:at + 135].strip(b" \0") or b"0", 8) + 511) // 512 * 512
    return seen


for fmt, member, records in (("exustar", True, True), ("xustar", True, False), ("xtrov", True, False),
                             ("trov", True, False), ("gnutar", True, False), ("ustar", False, False),
                             ("pax", False, False), ("suntar", False, False)):
    arch = os.path.join(case, f"kind-{fmt}.tar")
    r = run(["-c", f"H={fmt}", "VOLHDR=L", f"f={arch}", f"C={src}", "z"], argv0="trov")
    if not member and not records:
        # A label the format cannot carry is refused, not dropped.
        expect(f"{fmt}: label refused", r, rc=255,
               err_has=f"trov: Archive format '{fmt}' does not support volume labels.\n")
        check(f"{fmt}: nothing written", not os.path.exists(arch), repr(r))
        continue
    seen = typeflags(open(arch, "rb").read())
    check(f"{fmt}: label member {member}, records {records}",
          r.rc == 0 and (b"V" in seen) == member and (b"g" in seen) == records, f"{seen!r} {r!r}")

# The volume header must fit the first tape record.
for args in (["bs=1024"], [f"VOLHDR={'L' * 9300}"]):
    r = run(["-c", "H=exustar", *args, "f=/dev/null", f"C={src}", "z"], argv0="trov")
    expect(f"record too small {args[0][:12]}", r, rc=255, err_has="trov: Panic: Tape record size too small.\n"
           "trov: Panic: Shorten label or increase tape block size.\n")
r = run(["-c", "H=exustar", "bs=2048", "f=/dev/null", f"C={src}", "z"], argv0="trov")
check("two blocks of records fit", r.rc == 0, repr(r))

# exustar with -multivol and no label: the first global header says "<none>".
r = run(["-c", "H=exustar", "-multivol", "f=" + os.path.join(case, "nolabel.tar"), f"C={src}", "z"], argv0="trov")
r = run(["-tv", "f=" + os.path.join(case, "nolabel.tar")], argv0="trov")
for want in ("Label       <none>\n", "Volno       1\n", "Blocksize   20\n", "Archtype    exustar\n"):
    check(f"no label: {want.strip()}", want in r.out, r.out)
check("no label: dump date", re.search(r"Dumpdate    \d+\.\d{6} \(.{24}\)\n", r.out) is not None, r.out)

# --------------------------- global header records, built byte by byte


def global_header(records):
    body = b"".join(rec(r) for r in records)
    return header(b"././@PaxHeader", size=len(body), typeflag=b"g") + body + b"\0" * ((-len(body)) % 512)


def rec(text):
    n = len(text) + 3
    while len(f"{n} {text}\n") != n:
        n = len(f"{n} {text}\n")
    return f"{n} {text}\n".encode()


fixture = os.path.join(case, "records.tar")
with open(fixture, "wb") as f:
    f.write(archive(global_header(["VELKOR.volhdr.dumplevel=1001", "VELKOR.volhdr.reflevel=7",
                                   "VELKOR.volhdr.dumptype=sideways", "VELKOR.volhdr.volno=1",
                                   "VELKOR.volhdr.hostname=h1"]),
                    header(b"file", size=0)))
r = run(["-tv", f"f={fixture}"], argv0="trov")
check("level above 1000 not set", "Dumplevel" not in r.out and "Reflevel    7\n" in r.out, r.out)
check("level above 1000 reported", "1001" in r.err and "VELKOR.volhdr.dumplevel" in r.err, r.err)
check("unknown dump type", "trov: Unknown dump type 'sideways'\n" in r.err and "Dumptype" not in r.out, repr(r))
check("host name", "Host name   h1\n" in r.out, r.out)

finish()
