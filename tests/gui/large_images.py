"""Large images for the window's rich text, as a hostile course would send them: PNG files of an exact size
(the pixels stored uncompressed), put in the local service's upload area and named by an assessment's
description, or small files that decode huge, written into the description itself as data: addresses."""
import base64
import functools
import json
import struct
import urllib.parse
import urllib.request
import zlib

# The largest file the core passes to a page, less a little.
LARGEST = 16 * 2 ** 20 - 4096
WIDTH = 1600
PROBE_PREFIX = "rich-text/probe"


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


@functools.lru_cache(maxsize=4)
def png_of_size(size, shade):
    """A PNG of exactly `size` bytes: a pale band of `shade` (0-255), its rows stored without compression
    and the rest filled by an ancillary chunk that decoders skip."""
    row = b"\x00" + bytes((240, 244 - shade % 32, 200 + shade % 48)) * WIDTH
    end = _chunk(b"IEND", b"")
    # Stored deflate costs 5 bytes per 64 KiB block and zlib 6 more: a little room is kept for them.
    rows = max(1, (size - 64 * 1024) // len(row))
    while True:
        image = (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, rows, 8, 2, 0, 0, 0))
                 + _chunk(b"IDAT", zlib.compress(row * rows, 0)))
        filler = size - len(image) - len(end) - 12
        if filler >= 0:
            return image + _chunk(b"prVt", b"\x00" * filler) + end
        rows -= 1


def admin_post(port, path, data, content_type="application/json"):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method="POST",
                                     headers={"Content-Type": content_type})
    urllib.request.urlopen(request, timeout=120).close()


@functools.lru_cache(maxsize=4)
def png_decoding_to(side, shade=0):
    """A grey PNG of `side` x `side` pixels, all of `shade` (0-255): a few hundred kilobytes that a web view
    decodes into side x side x 4 bytes (16000: about 250 KB on disk, 1 GB decoded)."""
    packer = zlib.compressobj(9)
    row = b"\x00" + bytes((shade,)) * side  # filter byte 0, then the row's pixels
    data = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0))
            + _chunk(b"IDAT", data) + _chunk(b"IEND", b""))


def describe(port, assessment_id, addresses):
    """Makes the images of these addresses the assessment's description, each with its own text."""
    figures = "".join(f'<p><img src="{address}" alt="Figure {n + 1}"></p>' for n, address in enumerate(addresses))
    admin_post(port, "/__admin/assessments", json.dumps(
        {"id": assessment_id, "description": f"<p>Study the {len(addresses)} figures before the exam.</p>{figures}"}).encode())


def describe_with_images(port, assessment_id, exam_base, count, size=LARGEST, image=None):
    """Puts `count` distinct PNG files of `size` bytes (or `image(n)`, when given) in the upload area and
    makes them the assessment's description, each image with its own text. Answers the keys in order."""
    keys = []
    for n in range(count):
        key = f"{PROBE_PREFIX}/figure-{n + 1:02}.png"
        admin_post(port, "/__admin/objects/" + key, image(n) if image else png_of_size(size, n % 4), "image/png")
        keys.append(key)
    describe(port, assessment_id,
             [f"{exam_base}/uploads/rich-text?key={urllib.parse.quote(key, safe='')}" for key in keys])
    return keys


def describe_with_data_images(port, assessment_id, images):
    """Makes these PNG files the assessment's description, written into it as data: addresses."""
    describe(port, assessment_id, [f"data:image/png;base64,{base64.b64encode(image).decode()}" for image in images])
