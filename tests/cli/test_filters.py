"""Compression filters: -z, -bz, -Z and compress-program= round-trip to
files and pipes, with and without the FIFO; TROV_COMPRESS_FLAG reaches the
program; a program that fails, dies or stops reading fails the run with a
message (a truncated archive must never end with status 0)."""
import os
import shutil
import subprocess
from trovtest import TROV, run, expect, check, finish, tempdir, have

tmp = tempdir()
tree = os.path.join(tmp, "t")
os.makedirs(os.path.join(tree, "d"))
with open(os.path.join(tree, "d", "big"), "wb") as f:
    f.write(bytes((i * 7) % 251 for i in range(300000)))
with open(os.path.join(tree, "small"), "wb") as f:
    f.write(b"small\n")
LISTING = "t/\nt/d/\nt/d/big\nt/small\n"


def listed(res):
    """The listing in name order (directories are read in any order)."""
    return "".join(sorted(res.out.splitlines(keepends=True)))


# Each program's own magic proves the data went through it.
PROGRAMS = [(["-z"], "gzip", b"\x1f\x8b"), (["-bz"], "bzip2", b"BZh"), (["-Z"], "compress", b"\x1f\x9d"),
            (["compress-program=xz"], "xz", b"\xfd7zXZ\0"), (["compress-program=zstd"], "zstd", b"\x28\xb5\x2f\xfd")]
for opts, prog, magic in PROGRAMS:
    if not have(prog):
        check(f"{prog} installed", False, "install it (.ci/run does)")
        continue
    for fifo in ("-fifo", "-no-fifo"):
        label = f"{prog} {fifo}"
        arc = os.path.join(tmp, f"a.{prog}{fifo}")
        expect(f"{label} create file", run(["-c", fifo, *opts, f"f={arc}", "t"], cwd=tmp), rc=0)
        with open(arc, "rb") as f:
            data = f.read()
        check(f"{label} compressed by {prog}", data.startswith(magic), repr(data[:8]))
        r = run(["-t", fifo, *opts, f"f={arc}"])
        check(f"{label} list file", r.rc == 0 and listed(r) == LISTING, repr(r))
        out = os.path.join(tmp, f"x.{prog}{fifo}")
        os.mkdir(out)
        expect(f"{label} extract file", run(["-x", fifo, *opts, f"f={arc}"], cwd=out), rc=0)
        with open(os.path.join(out, "t/d/big"), "rb") as f, open(os.path.join(tree, "d/big"), "rb") as g:
            check(f"{label} contents", f.read() == g.read())
        p = subprocess.run(["bash", "-c", f'"$0" -c {fifo} {" ".join(opts)} f=- t | {prog} -dc | tar tf - | sort',
                            TROV], cwd=tmp, capture_output=True)
        check(f"{label} create to a pipe", p.returncode == 0 and p.stdout.decode() == LISTING, repr(p))
        with open(arc, "rb") as f:
            r = run(["-t", fifo, *opts, "f=-"], stdin=f.read())
        check(f"{label} list from a pipe", r.rc == 0 and listed(r) == LISTING, repr(r))

# The extra flag goes after the program's own arguments.
probe = os.path.join(tmp, "probe.sh")
with open(probe, "w") as f:
    f.write('#!/bin/sh\necho "$@" >> "$PROBE_LOG"\nexec cat\n')
os.chmod(probe, 0o755)
log = os.path.join(tmp, "probe.log")
env = {"PROBE_LOG": log, "TROV_COMPRESS_FLAG": "-9"}
arc = os.path.join(tmp, "probe.tar")
expect("flag when creating", run(["-c", f"compress-program={probe}", f"f={arc}", "t"], cwd=tmp, env=env), rc=0)
r = run(["-t", f"compress-program={probe}", f"f={arc}"], env=env)
check("flag when reading", r.rc == 0 and listed(r) == LISTING, repr(r))
with open(log) as f:
    check("TROV_COMPRESS_FLAG", f.read() == "-9\n-d -9\n")

# Failing programs. Each must make the run fail and say why.
def script(name, body):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path

status3 = script("status3.sh", "cat > /dev/null; exit 3")
killed = script("killed.sh", "cat > /dev/null; kill -9 $$")
early = script("early.sh", "exit 0")
for fifo in ("-fifo", "-no-fifo"):
    arc = os.path.join(tmp, "fail.tar")
    expect(f"exit status {fifo}", run(["-c", fifo, f"compress-program={status3}", f"f={arc}", "t"], cwd=tmp),
           rc=255, err_has=f"trov: Compress program '{status3}' exited with status 3.\n")
    expect(f"signal {fifo}", run(["-c", fifo, f"compress-program={killed}", f"f={arc}", "t"], cwd=tmp),
           rc=255, err_has=f"trov: Compress program '{killed}' died from signal 9.\n")
    r = run(["-c", fifo, f"compress-program={early}", f"f={arc}", "t"], cwd=tmp)
    expect(f"stops reading {fifo}", r, err_has=[f"trov: Compress program '{early}' stopped reading.\n",
                                                 "trov: Broken pipe. Error writing"])
    check(f"stops reading {fifo} fails", r.rc != 0, repr(r))
    # gzip failing at the end, as on a full disk.
    expect(f"full disk {fifo}", run(["-c", fifo, "-z", "f=/dev/full", "t"], cwd=tmp),
           rc=255, err_has="trov: Compress program 'gzip' exited with status 1.\n")
    missing = run(["-c", fifo, "compress-program=no-such-program", f"f={arc}", "t"], cwd=tmp)
    expect(f"program missing {fifo}", missing,
           err_has="trov: No such file or directory. Compress: exec of 'no-such-program' failed\n")
    check(f"program missing {fifo} fails", missing.rc != 0, repr(missing))

# Reading: a damaged stream and a program killed midway fail the run; a
# program we stop listening to after the archive's end does not.
good = os.path.join(tmp, "a.gzip-fifo")
with open(good, "rb") as f:
    packed = f.read()
cut = os.path.join(tmp, "cut.gz")
with open(cut, "wb") as f:
    f.write(packed[: len(packed) // 2])
midway = script("midway.sh", "head -c 20480; kill -9 $$")
plain = os.path.join(tmp, "plain.tar")
expect("plain archive", run(["-c", f"f={plain}", "t"], cwd=tmp), rc=0)
tail = os.path.join(tmp, "tail.gz")
with open(plain, "rb") as f, open(tail, "wb") as g:
    g.write(subprocess.run(["gzip", "-1"], input=f.read() + os.urandom(3 << 20), capture_output=True).stdout)
for fifo in ("-fifo", "-no-fifo"):
    expect(f"damaged stream {fifo}", run(["-t", fifo, "-z", f"f={cut}"]), rc=255,
           err_has="trov: Compress program 'gzip' exited with status 1.\n")
    expect(f"killed reading {fifo}", run(["-t", fifo, f"compress-program={midway}", f"f={plain}"]), rc=255,
           err_has=f"trov: Compress program '{midway}' died from signal 9.\n")
    r = run(["-t", fifo, "-z", f"f={tail}"])
    check(f"data after the end {fifo}", r.rc == 0 and listed(r) == LISTING, repr(r))
    check(f"data after the end {fifo} quiet", "Compress program" not in r.err, r.err)

# A set-user-ID trov runs the program with the user's ids only.
if os.geteuid() == 0 and have("setpriv") and os.path.exists("/usr/bin/python3"):
    shared = os.path.join(tmp, "shared")
    os.mkdir(shared)
    os.chmod(tmp, 0o755)
    os.chmod(shared, 0o777)
    os.mkdir(os.path.join(tmp, "suid"), 0o755)
    suid = os.path.join(tmp, "suid", "trov")
    shutil.copy(TROV, suid)
    os.chmod(suid, 0o4755)
    ids = os.path.join(shared, "ids")
    # Not a shell script: the shell drops a set-user-ID on its own.
    who = os.path.join(tmp, "who.py")
    with open(who, "w") as f:
        f.write(f"#!/usr/bin/python3\nimport os, shutil, sys\n"
                f"open({ids!r}, 'w').write(f'{{os.getuid()}} {{os.geteuid()}}\\n')\n"
                "shutil.copyfileobj(sys.stdin.buffer, sys.stdout.buffer)\n")
    os.chmod(who, 0o755)
    p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", suid, "-c",
                        f"compress-program={who}", f"f={os.path.join(shared, 'suid.tar')}", "t"],
                       cwd=tmp, capture_output=True)
    check("set-user-ID run", p.returncode == 0, repr(p))
    seen = open(ids).read() if os.path.exists(ids) else "no program run"
    check("program runs without privileges", seen == "65534 65534\n", seen)

finish()
