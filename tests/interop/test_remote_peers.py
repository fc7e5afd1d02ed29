"""Remote archives between trov and GNU tar through the same rmt server:
each reads what the other wrote on the remote side, and the extracted trees
equal the source. Then the real thing, when run as root with OpenSSH's
server installed: an sshd on 127.0.0.1 with throw-away keys as the remote
shell's other end, for create, list, extract and diff."""
import os
import socket
import subprocess
import sys
import time
from trovtest import run, expect, check, finish, tempdir, have
from remote_shell import write_fake_rsh

RMT = "/usr/sbin/rmt"
if not (have("tar") and os.access(RMT, os.X_OK)):
    print("GNU tar or its rmt server missing; install tar")
    sys.exit(1)

tmp = tempdir()
rsh = write_fake_rsh(tmp, os.path.join(tmp, "rsh.log"))
src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "d", "e"))
for name, size in [("zero", 0), ("d/odd", 777), ("d/e/block", 10240), ("big", 400001)]:
    with open(os.path.join(src, name), "wb") as f:
        f.write(bytes((i * 13 + i // 512) % 253 for i in range(size)))
os.symlink("d/odd", os.path.join(src, "link"))


def same_tree(a, b):
    return subprocess.run(["diff", "-r", "--no-dereference", a, b], capture_output=True).returncode == 0


def gtar(args, cwd):
    return subprocess.run(["tar", f"--rsh-command={rsh}", *args], cwd=cwd, capture_output=True,
                          env=dict(os.environ, RMT=RMT), timeout=60)


ENV = {"RSH": rsh, "RMT": RMT}
for fifo in ("-fifo", "-no-fifo"):
    # trov writes on the remote side, GNU tar reads it there.
    arc = os.path.join(tmp, f"t{fifo}.tar")
    expect(f"trov create {fifo}", run(["-c", fifo, f"f=localhost:{arc}", "src"], cwd=tmp, env=ENV), rc=0)
    out = os.path.join(tmp, f"g{fifo}")
    os.mkdir(out)
    p = gtar(["-xf", f"localhost:{arc}"], out)
    check(f"GNU tar extracts trov's remote archive {fifo}", p.returncode == 0 and same_tree(src, f"{out}/src"), repr(p))
    # GNU tar writes there, trov reads it.
    arc = os.path.join(tmp, f"g{fifo}.tar")
    p = gtar(["-cf", f"localhost:{arc}", "src"], tmp)
    check(f"GNU tar create {fifo}", p.returncode == 0, repr(p))
    out = os.path.join(tmp, f"x{fifo}")
    os.mkdir(out)
    expect(f"trov extracts GNU tar's remote archive {fifo}", run(["-x", fifo, f"f=localhost:{arc}"], cwd=out, env=ENV),
           rc=0)
    check(f"tree from GNU tar's archive {fifo}", same_tree(src, f"{out}/src"))
    r = run(["-t", fifo, f"f=localhost:{arc}"], env=ENV)
    p = subprocess.run(["tar", "tf", arc], capture_output=True, text=True)
    check(f"trov lists GNU tar's remote archive {fifo}",
          r.rc == 0 and sorted(l.split(" -> ")[0] for l in r.out.splitlines()) == sorted(p.stdout.split()), repr(r))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_sshd(d):
    """sshd on a free port with keys made here; the remote shell script for it."""
    for key in ("host", "user"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", f"{d}/{key}"], check=True)
    os.rename(f"{d}/user.pub", f"{d}/authorized_keys")
    port = free_port()
    with open(f"{d}/sshd_config", "w") as f:
        f.write(f"Port {port}\nListenAddress 127.0.0.1\nHostKey {d}/host\nAuthorizedKeysFile {d}/authorized_keys\n"
                f"PidFile {d}/sshd.pid\nUsePAM no\nStrictModes no\nPermitRootLogin prohibit-password\n"
                "PasswordAuthentication no\nKbdInteractiveAuthentication no\n")
    os.makedirs("/run/sshd", exist_ok=True)
    server = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", f"{d}/sshd_config"],
                              stdout=subprocess.DEVNULL, stderr=open(f"{d}/sshd.log", "w"))
    shell = f"{d}/ssh-rsh"
    with open(shell, "w") as f:
        f.write("#!/bin/sh\nexec ssh -F none -p %d -i %s/user -o BatchMode=yes -o StrictHostKeyChecking=no "
                "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \"$@\"\n" % (port, d))
    os.chmod(shell, 0o755)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return server, shell
        except OSError:
            time.sleep(0.05)
    server.kill()
    raise RuntimeError("sshd did not start")


if os.geteuid() != 0 or not os.access("/usr/sbin/sshd", os.X_OK) or not have("ssh-keygen"):
    print("sshd case skipped: needs root and openssh-server")
else:
    d = tempdir()
    os.chmod(d, 0o700)
    server, shell = start_sshd(d)
    try:
        env = {"RSH": shell, "RMT": RMT}
        arc = os.path.join(tmp, "ssh.tar")
        expect("ssh create", run(["-c", f"f=localhost:{arc}", "src"], cwd=tmp, env=env, timeout=60), rc=0)
        p = subprocess.run(["tar", "tf", arc], capture_output=True, text=True)
        check("ssh archive read by GNU tar", p.returncode == 0 and "src/big" in p.stdout.split(), repr(p))
        r = run(["-t", f"f=root@localhost:{arc}"], env=env, timeout=60)
        check("ssh list", r.rc == 0 and "src/d/e/block" in r.out.splitlines(), repr(r))
        out = os.path.join(tmp, "ssh-x")
        os.mkdir(out)
        expect("ssh extract", run(["-x", f"f=localhost:{arc}"], cwd=out, env=env, timeout=60), rc=0)
        check("ssh extracted tree", same_tree(src, f"{out}/src"))
        expect("ssh diff", run(["-diff", f"f=localhost:{arc}"], cwd=tmp, env=env, timeout=60), rc=0, out="")
        r = run(["-t", f"f=nosuchuser@localhost:{arc}"], env=env, timeout=60)
        check("ssh refused login fails", r.rc != 0 and "Cannot open remote" in r.err, repr(r))
    finally:
        server.terminate()
        server.wait(timeout=10)

finish()
