"""Remote archives through a stand-in remote shell that runs the server
here: round trips with the real rmt server, the shell's argument list and
program search, names that are refused before any shell starts, and
servers that lie, send garbage or die: each run ends soon with a message
and a failure status, never with a hang or a success."""
import os
import pwd
import shutil
import subprocess
import sys
from trovtest import TROV, run, expect, check, finish, tempdir
from remote_shell import write_fake_rsh

RMT = "/usr/sbin/rmt"
if not os.access(RMT, os.X_OK):
    print("rmt server missing; install tar (Debian's rmt comes with it)")
    sys.exit(1)

tmp = tempdir()
log = os.path.join(tmp, "rsh.log")
rsh = write_fake_rsh(tmp, log)
ENV = {"RSH": rsh, "RMT": RMT}
FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fake_rmt.py")
me = pwd.getpwuid(os.geteuid()).pw_name

src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "d"))
with open(os.path.join(src, "d", "big"), "wb") as f:
    f.write(bytes((i * 7 + i // 512) % 251 for i in range(300000)))
with open(os.path.join(src, "small"), "w") as f:
    f.write("small\n")
os.symlink("small", os.path.join(src, "link"))
LISTING = ["src/", "src/d/", "src/d/big", "src/link -> small", "src/small"]


def logged():
    if not os.path.exists(log):
        return []
    with open(log) as f:
        lines = f.read().splitlines()
    os.unlink(log)
    return lines


def same_tree(a, b):
    p = subprocess.run(["diff", "-r", "--no-dereference", a, b], capture_output=True)
    return p.returncode == 0


# Round trips with the real server, with and without the FIFO.
for fifo in ("-fifo", "-no-fifo"):
    arc = os.path.join(tmp, f"a{fifo}.tar")
    name = f"localhost:{arc}"
    expect(f"create {fifo}", run(["-c", fifo, f"f={name}", "src"], cwd=tmp, env=ENV), rc=0)
    check(f"shell arguments {fifo}", logged() == [f"localhost -l {me} {RMT}"])
    p = subprocess.run(["tar", "tf", arc], capture_output=True, text=True)
    check(f"archive on the server side {fifo}", sorted(p.stdout.split()) == [n.split()[0] for n in LISTING], repr(p))
    r = run(["-t", fifo, f"f={name}"], env=ENV)
    check(f"list {fifo}", r.rc == 0 and sorted(r.out.splitlines()) == LISTING, repr(r))
    out = os.path.join(tmp, f"x{fifo}")
    os.mkdir(out)
    expect(f"extract {fifo}", run(["-x", fifo, f"f=someone@localhost:{arc}"], cwd=out, env=ENV), rc=0)
    check(f"extracted tree {fifo}", same_tree(src, os.path.join(out, "src")))
    expect(f"diff {fifo}", run(["-diff", fifo, f"f={name}"], cwd=tmp, env=ENV), rc=0, out="")
    check(f"remote user {fifo}", logged()[1] == f"localhost -l someone {RMT}")
    # A changed file shows in the diff of the remote archive.
    with open(os.path.join(out, "src", "small"), "w") as f:
        f.write("changed\n")
    r = run(["-diff", fifo, f"f={name}"], cwd=out, env=ENV)
    check(f"diff finds a change {fifo}", "src/small: different size,data" in r.out, repr(r))
    logged()

# Multi-volume archives on two remote files: each volume has its own
# connection, since the server ends with the close of the last.
for fifo in ("-fifo", "-no-fifo"):
    vols = [os.path.join(tmp, f"vol{i}{fifo}") for i in (1, 2)]
    names = [f"f=localhost:{v}" for v in vols]
    args = ["-multivol", "new-volume-script=true", *names]
    expect(f"multi-volume create {fifo}", run(["-c", fifo, "tsize=200k", *args, "src"], cwd=tmp, env=ENV), rc=0)
    check(f"two volumes {fifo}", all(os.path.exists(v) and os.path.getsize(v) > 0 for v in vols))
    out = os.path.join(tmp, f"mv{fifo}")
    os.mkdir(out)
    expect(f"multi-volume extract {fifo}", run(["-x", fifo, *args], cwd=out, env=ENV), rc=0)
    check(f"multi-volume tree {fifo}", same_tree(src, os.path.join(out, "src")))
    lines = logged()
    check(f"a connection per volume {fifo}", len(lines) == 4, repr(lines))

# Appending and updating back up over the end blocks through the server;
# GNU tar reads the old members and then the new ones.
arc = os.path.join(tmp, "grow.tar")
expect("create to append to", run(["-c", f"f=localhost:{arc}", "src/small"], cwd=tmp, env=ENV), rc=0)
with open(os.path.join(tmp, "added"), "w") as f:
    f.write("added\n")
expect("append remotely", run(["-r", f"f=localhost:{arc}", "added"], cwd=tmp, env=ENV), rc=0)
expect("update remotely", run(["-u", f"f=localhost:{arc}", "src/small", "added", "src"], cwd=tmp, env=ENV), rc=0)
p = subprocess.run(["tar", "tf", arc], capture_output=True, text=True)
names = p.stdout.split()
check("appended after the old members", p.returncode == 0 and names[:2] == ["src/small", "added"]
      and "src/" in names[2:] and names.count("src/small") == 1 and names.count("added") == 1, repr(p))
logged()

# Creating starts the remote file afresh: no old members after the end.
arc = os.path.join(tmp, "old.tar")
with open(arc, "wb") as f:
    f.write(b"x" * 200000)
expect("create over a larger file", run(["-c", f"f=localhost:{arc}", "src/small"], cwd=tmp, env=ENV), rc=0)
check("remote file truncated", os.path.getsize(arc) == 10240, os.path.getsize(arc))
logged()

# Defaults: "rsh" searched along PATH, and /etc/rmt.
bindir = os.path.join(tmp, "bin")
os.mkdir(bindir)
shutil.copy(rsh, os.path.join(bindir, "rsh"))
env = {"PATH": f"/nonexistent-dir:{bindir}:{os.environ['PATH']}"}
if os.path.exists("/etc/rmt"):
    r = run(["-t", f"f=localhost:{os.path.join(tmp, 'a-fifo.tar')}"], env=env)
    check("default shell and server", r.rc == 0 and sorted(r.out.splitlines()) == LISTING, repr(r))
    lines = logged()
    check("default server command", lines == [f"localhost -l {me} /etc/rmt"], repr(lines))
else:
    check("/etc/rmt installed", False, "Debian's tar package provides it")
r = run(["-t", "f=localhost:/x"], env={"RSH": os.path.join(tmp, "no-such-shell")})
expect("missing remote shell", r, err_has=[f"execlp '{tmp}/no-such-shell' failed.", "Cannot open remote 'localhost:/x'."])
check("missing remote shell fails", r.rc != 0, repr(r))

# Names refused before any shell starts; no local file appears either.
names = os.path.join(tmp, "names")
os.mkdir(names)
REFUSED = [
    ("-oProxyCommand=touch${IFS}pwned:x", "Remote host name in '-oProxyCommand=touch${IFS}pwned:x' begins with '-'.\n"),
    ("u@-evil:x", "Remote host name in 'u@-evil:x' begins with '-'.\n"),
    ("host:a\nO/etc/passwd", "Remote file name in 'host:a\nO/etc/passwd' contains a newline.\n"),
    ("ho\nst:x", "Remote host name in 'ho\nst:x' contains a newline.\n"),
    ("a.b@host:x", "invalid user name a.b\n"),
    ("a_b@host:x", "invalid user name a_b\n"),
    ("@host:x", "invalid user name \n"),
    ("u@:x", "Remote archive 'u@:x' names no host.\n"),
]
for name, message in REFUSED:
    r = run(["-c", f"f={name}", "src"], cwd=tmp, env=ENV)
    check(f"refused {name!r}", r.rc == 255 and r.err.endswith(message), repr(r))
check("no shell for refused names", logged() == [])
check("nothing created for refused names", os.listdir(names) == [] and not os.path.exists(os.path.join(tmp, "pwned")))

# Local after all: -force-local, and names the client takes as local.
expect("force-local", run(["-c", "-force-local", f"f={names}/dir:a.tar", "src/small"], cwd=tmp, env=ENV), rc=0)
check("force-local file", os.listdir(names) == ["dir:a.tar"], os.listdir(names))
expect("./ name", run(["-c", "f=./names/b:c.tar", "src/small"], cwd=tmp, env=ENV), rc=0)
check("./ name is local", sorted(os.listdir(names)) == ["b:c.tar", "dir:a.tar"], os.listdir(names))
check("no shell for local names", logged() == [])
expect("no compression of remote archives", run(["-c", "-z", f"f=localhost:{tmp}/z.tar", "src"], cwd=tmp, env=ENV),
       rc=255, err_has="Cannot compress remote archives (yet).\n")
logged()

# Servers that misbehave. Reading: (mode, status, texts in the messages).
good = os.path.join(tmp, "a-fifo.tar")
READ_FAULTS = [
    ("overcount", None, ["rmtread: expected response size 10240, got 20480\n",
                         "This means the remote rmt daemon is not compatible.\n", "Error reading"]),
    ("garbage", None, ["Error reading"]),
    ("noline", None, ["Error reading"]),
    ("bignum", None, ["Error reading"]),
    ("negative", None, ["Error reading"]),
    ("short", None, ["Error reading"]),
    ("error5", 5, ["Input/output error. Error reading"]),
    ("fatal", 5, ["Input/output error. Error reading"]),
    ("silentopen", None, ["Error reading"]),
]
for mode, rc, texts in READ_FAULTS:
    for fifo in ("-fifo", "-no-fifo"):
        env = {"RSH": rsh, "RMT": f"python3 {FAKE} {mode}"}
        try:
            r = run(["-t", fifo, f"f=localhost:{good}"], env=env, timeout=20)
        except subprocess.TimeoutExpired:
            check(f"server {mode} {fifo} ends", False, "hangs")
            continue
        check(f"server {mode} {fifo} fails", r.rc != 0 and (rc is None or r.rc == rc), repr(r))
        for t in texts:
            check(f"server {mode} {fifo} says {t!r}", t in r.err, repr(r))
logged()

# A server that stops reading: writing to it is an error with a message,
# not a signal that ends the run without a word.
for fifo in ("-fifo", "-no-fifo"):
    env = {"RSH": rsh, "RMT": f"python3 {FAKE} deaf"}
    r = run(["-c", fifo, f"f=localhost:{tmp}/deaf.tar", "src"], cwd=tmp, env=env, timeout=20)
    check(f"server deaf {fifo}", r.rc == 32 and "Broken pipe. Error writing" in r.err, repr(r))

for mode in ("writelie", "diewrite"):
    for fifo in ("-fifo", "-no-fifo"):
        env = {"RSH": rsh, "RMT": f"python3 {FAKE} {mode}"}
        try:
            r = run(["-c", fifo, f"f=localhost:{tmp}/w.tar", "src"], cwd=tmp, env=env, timeout=20)
        except subprocess.TimeoutExpired:
            check(f"server {mode} {fifo} ends", False, "hangs")
            continue
        check(f"server {mode} {fifo} fails", r.rc != 0 and "Error writing" in r.err, repr(r))
# The stand-in server itself reads and writes what the real one does.
env = {"RSH": rsh, "RMT": f"python3 {FAKE} good"}
expect("fake server good create", run(["-c", f"f=localhost:{tmp}/g.tar", "src"], cwd=tmp, env=env), rc=0)
r = run(["-t", f"f=localhost:{tmp}/g.tar"], env=env)
check("fake server good list", r.rc == 0 and sorted(r.out.splitlines()) == LISTING, repr(r))
logged()


# Installed set-user-ID: the remote shell starts only after the privileges
# are gone, so it runs as the user, and the remote login is the user's own.
def setuid_case():
    try:
        owner, user = pwd.getpwnam("daemon"), pwd.getpwnam("nobody")
    except KeyError:
        return print("set-user-ID case skipped: no users daemon and nobody")
    d = os.path.join(tmp, "suid")
    os.mkdir(d)
    os.chmod(tmp, 0o755)
    os.chmod(d, 0o777)
    exe = os.path.join(d, "trov")
    shutil.copy(TROV, exe)
    os.chown(exe, owner.pw_uid, owner.pw_gid)
    os.chmod(exe, 0o4755)
    suid_log = os.path.join(d, "rsh.log")
    shell = os.path.join(d, "id-rsh")
    with open(shell, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> {suid_log}\n"
                f"grep '^Uid:' /proc/self/status >> {suid_log}\nexit 1\n")
    os.chmod(shell, 0o755)

    def become_user():
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)

    p = subprocess.run([exe, "-t", "f=localhost:/x"], env=dict(os.environ, RSH=shell, RMT=RMT), preexec_fn=become_user,
                       capture_output=True, timeout=20)
    with open(suid_log) as f:
        lines = f.read().splitlines()
    u = str(user.pw_uid)
    check("set-user-ID: remote user is the real user", lines[:1] == [f"localhost -l nobody {RMT}"], repr(lines))
    check("set-user-ID: shell has no privileges", lines[1:2] and lines[1].split()[1:] == [u, u, u, u], repr(lines))
    check("set-user-ID: run fails", p.returncode != 0, repr(p))


if os.geteuid() == 0:
    setuid_case()
else:
    print("set-user-ID case skipped: needs root")

finish()
