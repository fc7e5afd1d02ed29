"""Tar headers built byte by byte, for fixtures that no archiver would write."""

BLOCK = 512
ZERO = b"\0" * BLOCK


def octal(value, width, fill="0"):
    """width - 1 digits and a NUL, as POSIX writers fill numeric fields."""
    return (format(value, "o").rjust(width - 1, fill) + "\0").encode()


def checksum(block, signed=False):
    h = bytearray(block)
    h[148:156] = b" " * 8
    return sum((b - 256 if signed and b > 127 else b) for b in h)


def seal(block, signed=False, chksum=None):
    """Writes the checksum (or the given field bytes) and returns the block."""
    h = bytearray(block)
    h[148:156] = chksum if chksum is not None else octal(checksum(h, signed) & 0x1FFFF, 7) + b" "
    return bytes(h[:BLOCK])


def header(name, size=0, typeflag=b"0", mode=0o644, uid=1000, gid=1000, mtime=1600000000,
           magic=b"ustar\x0000", uname=b"user", gname=b"group", linkname=b"", fields=None, **seal_args):
    """A ustar header; `magic` None gives a v7 header, `fields` {offset: bytes} overrides."""
    h = bytearray(BLOCK)
    h[0:len(name)] = name
    h[100:108] = octal(mode, 8)
    h[108:116] = octal(uid, 8)
    h[116:124] = octal(gid, 8)
    h[124:136] = octal(size, 12)
    h[136:148] = octal(mtime, 12)
    h[156:157] = typeflag
    h[157:157 + len(linkname)] = linkname
    if magic is not None:
        h[257:257 + len(magic)] = magic
        h[265:265 + len(uname)] = uname
        h[297:297 + len(gname)] = gname
        h[329:337] = octal(0, 8)
        h[337:345] = octal(0, 8)
    for offset, data in (fields or {}).items():
        h[offset:offset + len(data)] = data
    return seal(h, **seal_args)


def data(payload):
    """Member data padded to whole blocks."""
    pad = (-len(payload)) % BLOCK
    return payload + b"\0" * pad


def archive(*parts, end=2, record=10240):
    """Members, end blocks, padded to a whole record (record 0: no padding)."""
    body = b"".join(parts) + ZERO * end
    if record:
        body += b"\0" * ((-len(body)) % record)
    return body


def swap_pairs(data_bytes):
    b = bytearray(data_bytes)
    b[0::2], b[1::2] = b[1::2], b[0::2]
    return bytes(b)


def pax_record(key, value):
    """One extended header record, its length counting its own digits."""
    key, value = (x if isinstance(x, bytes) else str(x).encode() for x in (key, value))
    body = b" " + key + b"=" + value + b"\n"
    n = len(body) + 1
    while len(str(n)) + len(body) != n:
        n = len(str(n)) + len(body)
    return str(n).encode() + body
