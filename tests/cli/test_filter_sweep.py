"""Compression filters swept over every installed compressor: create, list,
extract and diff, on files, pipes, named pipes and with or without the
FIFO; each format found on input without an option, or named when it cannot
be; archives cut short or followed by garbage; programs that are missing,
fail, write garbage, are killed or ignore SIGPIPE; program names that are
not shell commands; a disk that fills up. A failing run ends non-zero and
says what failed; a successful one leaves what the real program and GNU tar
accept."""
import os
import random
import shutil
import struct
import subprocess
import zlib
from treesnap import contents
from trovtest import TROV, run, expect, check, finish, tempdir, have

tmp = tempdir()
rng = random.Random(1931)
src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "t", "d"))
# Noise that no program can shrink, and text that every one can.
with open(os.path.join(src, "t", "d", "noise"), "wb") as f:
    f.write(rng.randbytes(150000))
with open(os.path.join(src, "t", "text"), "wb") as f:
    f.write(b"".join(b"line %d of the text\n" % i for i in range(8000)))
LISTING = "t/\nt/d/\nt/d/noise\nt/text\n"
plain = os.path.join(tmp, "plain.tar")
expect("plain archive", run(["-c", f"f={plain}", "t"], cwd=src), rc=0)
with open(plain, "rb") as f:
    PLAIN = f.read()


def listed(text):
    return "".join(sorted(text.splitlines(keepends=True)))


def sh(cmd, **kw):
    return subprocess.run(["bash", "-c", cmd, TROV], capture_output=True, env=dict(os.environ, LC_ALL="C"), **kw)


def real(prog, data):
    """Status and output of the program itself on a compressed stream."""
    p = subprocess.run([prog, "-d"], input=data, capture_output=True)
    return p.returncode, p.stdout


def peer_lists(prog, path):
    """The real program unpacks it and GNU tar lists what comes out."""
    p = sh(f'{prog} -d < "{path}" | tar tf - | sort')
    return p.returncode == 0 and p.stdout.decode() == LISTING, repr(p)


# program, trov's option, the program's magic, whether detection lets trov
# choose it by itself (the -z family and bzip2 have options, the rest are
# named by program).
PROGRAMS = [
    ("gzip", ["-z"], b"\x1f\x8b", "-z"),
    ("bzip2", ["-bz"], b"BZh", "-bz"),
    ("compress", ["-Z"], b"\x1f\x9d", "-z"),
    ("xz", ["compress-program=xz"], b"\xfd7zXZ\0", "compress-program=xz"),
    ("zstd", ["compress-program=zstd"], b"\x28\xb5\x2f\xfd", "compress-program=zstd"),
    ("lz4", ["compress-program=lz4"], b"\x04\x22\x4d\x18", "compress-program=lz4"),
    ("lzip", ["compress-program=lzip"], b"LZIP", "compress-program=lzip"),
    ("lzop", ["compress-program=lzop"], b"\x89LZO\0\r\n\x1a\n", "compress-program=lzop"),
]
DETECTED_NAME = {"compress": "lzw"}
FIFOS = (["-fifo"], ["-no-fifo"])

made = {}
for prog, opts, magic, suggested in PROGRAMS:
    if not have(prog):
        check(f"{prog} installed", False, "install it (scripts/install-build-deps.sh --tests does)")
        continue
    for fifo in FIFOS:
        label = f"{prog} {fifo[0]}"
        arc = os.path.join(tmp, f"a-{prog}{fifo[0]}")
        expect(f"{label}: create", run(["-c", *fifo, *opts, f"f={arc}", "t"], cwd=src), rc=0)
        with open(arc, "rb") as f:
            data = f.read()
        check(f"{label}: made by {prog}", data.startswith(magic), repr(data[:10]))
        check(f"{label}: {prog} and GNU tar accept it", *peer_lists(prog, arc))
        check(f"{label}: {prog} restores the archive", real(prog, data) == (0, PLAIN))
        made[prog] = data
        r = run(["-t", *fifo, *opts, f"f={arc}"])
        check(f"{label}: list", r.rc == 0 and listed(r.out) == LISTING, repr(r))
        out = os.path.join(tmp, f"x-{prog}{fifo[0]}")
        os.mkdir(out)
        expect(f"{label}: extract", run(["-x", *fifo, *opts, f"f={arc}"], cwd=out), rc=0)
        check(f"{label}: extracted tree", contents(os.path.join(out, "t")) == contents(os.path.join(src, "t")))
        r = run(["-diff", *fifo, *opts, f"f={arc}"], cwd=src)
        check(f"{label}: diff finds nothing", r.rc == 0 and "different" not in r.out, repr(r))
        with open(os.path.join(out, "t", "text"), "ab") as f:
            f.write(b"more\n")
        r = run(["-diff", *fifo, *opts, f"f={arc}"], cwd=out)
        check(f"{label}: diff finds the change", r.rc == 0 and "t/text: different size" in r.out, repr(r))

        # Through pipes both ways, and from a named pipe.
        p = sh(f'"$0" -c {fifo[0]} {" ".join(opts)} f=- t | {prog} -d | tar tf - | sort', cwd=src)
        check(f"{label}: create to a pipe", p.returncode == 0 and p.stdout.decode() == LISTING, repr(p))
        p = sh(f'cat "{arc}" | "$0" -t {fifo[0]} {" ".join(opts)} f=- | sort')
        check(f"{label}: list from a pipe", p.returncode == 0 and p.stdout.decode() == LISTING, repr(p))
        named = os.path.join(tmp, f"np-{prog}{fifo[0]}")
        os.mkfifo(named)
        p = sh(f'cat "{arc}" > "{named}" & "$0" -t {fifo[0]} {" ".join(opts)} f="{named}" | sort; wait')
        check(f"{label}: list from a named pipe", p.returncode == 0 and p.stdout.decode() == LISTING, repr(p))

    # Found by itself in a plain file; named, as it cannot be tried, in a pipe.
    arc = os.path.join(tmp, f"a-{prog}-fifo")
    name = DETECTED_NAME.get(prog, prog)
    r = run(["-t", f"f={arc}"])
    check(f"{prog} detected in a file", r.rc == 0 and listed(r.out) == LISTING, repr(r))
    check(f"{prog} detection said",
          f"WARNING: Archive is '{name}' compressed, trying to use the {suggested} option.\n" in r.err, r.err)
    r = run(["-x", "-silent", f"f={arc}"], cwd=tempdir())
    check(f"{prog} detected silently", r.rc == 0 and "WARNING" not in r.err, repr(r))
    p = sh(f'cat "{arc}" | "$0" -t f=-')
    err = p.stderr.decode()
    check(f"{prog} in a pipe named", p.returncode == 255 and
          f"trov: Archive is '{name}' compressed, try to use the {suggested} option.\n" in err, repr(p))
    r = run(["-print-artype", f"f={arc}"])
    check(f"{prog} print-artype", r.rc == 0 and f"{name} compressed " in r.out, repr(r))

# compress ends with status 2 when it could not shrink its input; the
# archive it wrote is whole all the same.
if "compress" in made:
    noise = os.path.join(tmp, "noise")
    os.makedirs(os.path.join(noise, "t"))
    with open(os.path.join(noise, "t", "n"), "wb") as f:
        f.write(rng.randbytes(60000))
    for opts in (["-Z"], ["compress-program=compress"]):
        for fifo in FIFOS:
            label = f"incompressible {' '.join(opts)} {fifo[0]}"
            arc = os.path.join(tmp, f"noise-{len(opts[0])}{fifo[0]}.Z")
            r = run(["-c", *fifo, *opts, f"f={arc}", "t"], cwd=noise)
            check(f"{label}: succeeds", r.rc == 0 and "Compress program" not in r.err, repr(r))
            p = sh(f'compress -d < "{arc}" | tar tf -')
            check(f"{label}: compress and GNU tar accept it", p.returncode == 0 and p.stdout == b"t/\nt/n\n", repr(p))

# Cut short: the run fails, and with the program's own verdict when it has one.
for prog, opts, magic, _ in PROGRAMS:
    if prog not in made:
        continue
    data = made[prog]
    for cut_at in (len(data) // 2, len(data) - 3):
        path = os.path.join(tmp, f"cut-{prog}-{cut_at}")
        with open(path, "wb") as f:
            f.write(data[:cut_at])
        status, _ = real(prog, data[:cut_at])
        for fifo in FIFOS:
            label = f"{prog} cut at {cut_at} {fifo[0]}"
            r = run(["-t", *fifo, *opts, f"f={path}"])
            said = f"trov: Compress program '{prog}' exited with status {status}.\n" in r.err or \
                "Unexpected EOF on input" in r.err
            # Some formats cannot tell: what comes out may still hold the whole archive.
            whole = status == 0 and r.rc == 0 and listed(r.out) == LISTING
            check(f"{label}: fails and says why", whole or (r.rc != 0 and said), repr(r))

# Followed by bytes that are no compressed data: the program decides. Where
# it refuses them the run fails with its status; where it ignores them the
# archive is read as a whole.
for prog, opts, magic, _ in PROGRAMS:
    if prog not in made:
        continue
    data = made[prog] + rng.randbytes(3000)
    path = os.path.join(tmp, f"garbage-{prog}")
    with open(path, "wb") as f:
        f.write(data)
    status, _ = real(prog, data)
    for fifo in FIFOS:
        label = f"{prog} followed by garbage {fifo[0]}"
        r = run(["-t", *fifo, *opts, f"f={path}"])
        check(f"{label}: listed", listed(r.out) == LISTING, repr(r))
        if status == 0:
            check(f"{label}: accepted as {prog} does", r.rc == 0, repr(r))
        else:
            expect(f"{label}: refused as {prog} does", r, rc=255,
                   err_has=f"trov: Compress program '{prog}' exited with status {status}.\n")


def script(name, body):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


# Reading through programs that misbehave. The archive is the plain one;
# each program stands for a decompressor.
READ_FAILURES = [
    ("fails at once", "exit 3", "exited with status 3."),
    ("fails after some output", "head -c 20480; exit 4", "exited with status 4."),
    ("killed after some output", "head -c 20480; kill -9 $$", "died from signal 9."),
    ("writes garbage", "cat > /dev/null; echo no archive at all; exit 5", "exited with status 5."),
]
for label, body, said in READ_FAILURES:
    prog = script(f"read-{len(label)}.sh", body)
    for fifo in FIFOS:
        r = run(["-t", *fifo, f"compress-program={prog}", f"f={plain}"])
        expect(f"reading, program {label} {fifo[0]}", r, rc=255, err_has=f"trov: Compress program '{prog}' {said}\n")
        check(f"reading, program {label} {fifo[0]}: no full listing", listed(r.out) != LISTING, repr(r))
r = run(["-t", "compress-program=no-such-program", f"f={plain}"])
expect("reading, program missing", r, rc=255,
       err_has="trov: No such file or directory. Compress: exec of 'no-such-program' failed\n")
noise_out = os.path.join(tmp, "noise.out")
with open(noise_out, "wb") as f:
    f.write(rng.randbytes(20480))
r = run(["-t", f"compress-program={script('garbage.sh', f'cat {noise_out}')}", f"f={plain}"])
expect("reading, garbage from a program that succeeds", r, rc=255,
       err_has="trov: Unknown archive type (neither tar, nor bar/cpio).\n")

# A program that ignores SIGPIPE fails when its output is left unread.
# Stopping at the end of the archive must not make a good run fail, with
# long data after it in the stream too.
deaf = script("deaf.sh", "trap '' PIPE\nexec gzip \"$@\"")
after = os.path.join(tmp, "after.gz")
with open(after, "wb") as f:
    f.write(subprocess.run(["gzip", "-1"], input=PLAIN + bytes(24 << 20), capture_output=True).stdout)
for fifo in FIFOS:
    for mode in (["-t"], ["-x"], ["-diff"]):
        label = f"program ignoring SIGPIPE, {mode[0]} {fifo[0]}"
        r = run([*mode, *fifo, f"compress-program={deaf}", f"f={after}"], cwd=os.path.join(tmp, "x-gzip-fifo"))
        check(f"{label}: succeeds", r.rc == 0 and "Compress program" not in r.err, repr(r))
# One byte changed in a member's data that only gzip's checksum at the
# stream's end can find, with long data after the archive that delays that
# end: the archive is stored as it is, the zeros after it compressed.
def stored_then_packed(data, tail):
    blocks = b"".join(b"\0" + struct.pack("<HH", len(data[i:i + 65535]), 0xFFFF ^ len(data[i:i + 65535])) +
                      data[i:i + 65535] for i in range(0, len(data), 65535))
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = blocks + packer.compress(tail) + packer.flush()
    crc = zlib.crc32(tail, zlib.crc32(data))
    return b"\x1f\x8b\x08\0\0\0\0\0\0\x03" + body + struct.pack("<II", crc, (len(data) + len(tail)) & 0xFFFFFFFF)


packed = bytearray(stored_then_packed(PLAIN, bytes(24 << 20)))
check("stored stream is whole", real("gzip", bytes(packed))[0] == 0)
at = packed.find(PLAIN[20000:20064])
packed[at] ^= 0xFF
flipped = os.path.join(tmp, "flipped.gz")
with open(flipped, "wb") as f:
    f.write(packed)
for fifo in FIFOS:
    r = run(["-x", *fifo, "-z", f"f={flipped}"], cwd=tempdir())
    expect(f"changed byte found at the stream's end {fifo[0]}", r, rc=255,
           err_has="trov: Compress program 'gzip' exited with status 1.\n")

# Creating into a pipe that closes: the run fails, whichever end notices.
for prog in ("gzip", deaf):
    for fifo in FIFOS:
        p = sh(f'"$0" -c {fifo[0]} compress-program={prog} f=- t | head -c 10 > /dev/null; '
               'exit "${PIPESTATUS[0]}"', cwd=src)
        err = p.stderr.decode()
        check(f"creating into a closed pipe, {os.path.basename(prog)} {fifo[0]}",
              p.returncode != 0 and ("Compress program" in err or "Broken pipe" in err), repr(p))

# Creating through programs that misbehave.
CREATE_FAILURES = [
    ("fails after reading some", "head -c 20480 > /dev/null; exit 4", "exited with status 4."),
    ("killed after reading some", "head -c 20480 > /dev/null; kill -9 $$", "died from signal 9."),
    ("fails after reading all", "cat; exit 6", "exited with status 6."),
]
for label, body, said in CREATE_FAILURES:
    prog = script(f"create-{len(label)}.sh", body)
    for fifo in FIFOS:
        r = run(["-c", *fifo, f"compress-program={prog}", f"f={os.path.join(tmp, 'failed.tar')}", "t"], cwd=src)
        check(f"creating, program {label} {fifo[0]}: fails", r.rc != 0, repr(r))
        expect(f"creating, program {label} {fifo[0]}", r, err_has=f"trov: Compress program '{prog}' {said}\n")

# A program's name is one name, never a shell command, whatever it holds.
odd = os.path.join(tmp, "dir with space")
os.mkdir(odd)
spaced = os.path.join(odd, "my gzip")
with open(spaced, "w") as f:
    f.write('#!/bin/sh\nexec gzip "$@"\n')
os.chmod(spaced, 0o755)
arc = os.path.join(tmp, "spaced.gz")
expect("program with spaces in its path", run(["-c", f"compress-program={spaced}", f"f={arc}", "t"], cwd=src), rc=0)
check("program with spaces: gzip and GNU tar accept it", *peer_lists("gzip", arc))
r = run(["-t", f"compress-program={spaced}", f"f={arc}"])
check("program with spaces reads", r.rc == 0 and listed(r.out) == LISTING, repr(r))
marker = os.path.join(tmp, "ran-a-shell")
for value in ["gzip -9", f"gzip; touch {marker}", f"$(touch {marker})", f"gzip | touch {marker}",
              f"`touch {marker}`", "gzip'"]:
    for mode in (["-c"], ["-t"]):
        arc = os.path.join(tmp, "meta.tar")
        r = run([*mode, f"compress-program={value}", f"f={arc if mode == ['-c'] else plain}", "t"], cwd=src)
        check(f"compress-program={value!r} {mode[0]}: fails", r.rc != 0, repr(r))
        expect(f"compress-program={value!r} {mode[0]}: said", r,
               err_has=f"trov: No such file or directory. Compress: exec of '{value}' failed\n")
check("no value ran through a shell", not os.path.exists(marker))

# An empty TROV_COMPRESS_FLAG adds nothing: to gzip an empty argument
# would name a file.
for fifo in FIFOS:
    arc = os.path.join(tmp, f"emptyflag{fifo[0]}.gz")
    r = run(["-c", *fifo, "-z", f"f={arc}", "t"], cwd=src, env={"TROV_COMPRESS_FLAG": ""})
    check(f"empty TROV_COMPRESS_FLAG {fifo[0]}: create", r.rc == 0, repr(r))
    check(f"empty TROV_COMPRESS_FLAG {fifo[0]}: gzip and GNU tar accept it", *peer_lists("gzip", arc))
    r = run(["-t", *fifo, "-z", f"f={arc}"], env={"TROV_COMPRESS_FLAG": ""})
    check(f"empty TROV_COMPRESS_FLAG {fifo[0]}: list", r.rc == 0 and listed(r.out) == LISTING, repr(r))

# The GNU tar command line's compression options.
gtar = os.path.join(tmp, "bin", "gtar")
os.makedirs(os.path.dirname(gtar))
os.symlink(TROV, gtar)
GNU = [("gzip", ["-z"]), ("bzip2", ["-j"]), ("bzip2", ["--bzip2"]), ("compress", ["-Z"]),
       ("xz", ["--use-compress-program=xz"]), ("lz4", ["--use-compress-program", "lz4"])]
for prog, opts in GNU:
    if prog not in made:
        continue
    label = f"gtar {' '.join(opts)}"
    arc = os.path.join(tmp, f"g-{prog}-{len(opts)}")
    expect(f"{label}: create", run(["-c", *opts, "-f", arc, "t"], argv0="gtar", binary=gtar, cwd=src), rc=0)
    check(f"{label}: {prog} and GNU tar accept it", *peer_lists(prog, arc))
    r = run(["-t", *opts, "-f", arc], argv0="gtar", binary=gtar)
    check(f"{label}: list", r.rc == 0 and listed(r.out) == LISTING, repr(r))
    out = tempdir()
    expect(f"{label}: extract", run(["-x", *opts, "-f", arc], argv0="gtar", binary=gtar, cwd=out), rc=0)
    check(f"{label}: extracted tree", contents(os.path.join(out, "t")) == contents(os.path.join(src, "t")))
    expect(f"{label}: diff", run(["-d", *opts, "-f", arc], argv0="gtar", binary=gtar, cwd=out), rc=0)
    with open(os.path.join(out, "t", "text"), "ab") as f:
        f.write(b"more\n")
    expect(f"{label}: diff finds the change", run(["-d", *opts, "-f", arc], argv0="gtar", binary=gtar, cwd=out),
           rc=1, out_has="t/text: different")

# A disk that fills up while the program writes: never a success.
mnt = os.path.join(tmp, "mnt")
os.mkdir(mnt)
if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt], capture_output=True).returncode:
    print("SKIP full disk: cannot mount a small tmpfs here")
else:
    try:
        for prog, opts, _, _ in PROGRAMS:
            if prog not in made:
                continue
            for fifo in FIFOS:
                arc = os.path.join(mnt, "a")
                if os.path.exists(arc):
                    os.unlink(arc)
                r = run(["-c", *fifo, *opts, f"f={arc}", "t"], cwd=src)
                label = f"{prog} onto a full disk {fifo[0]}"
                check(f"{label}: fails", r.rc != 0, repr(r))
                check(f"{label}: says so", f"Compress program '{prog}'" in r.err, r.err)
    finally:
        subprocess.run(["umount", mnt])

finish()
