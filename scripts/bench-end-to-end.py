#!/usr/bin/python3
"""Whole-process benchmark: vxconvert against Pillow, OpenCV, libvips and ImageMagick doing the same
conversions, one table per case with each peer's ratio to vxconvert and the case's goal.

usage: scripts/bench-end-to-end.py [--vxconvert PATH] [--runs N] [--cases 1,3,...] [--quick]
                                   [--keep] [--scratch DIR] [--vx-legacy]

Each command is a fresh process timed from start to exit. Every tool runs once as a warm-up (its
output is then inspected: mode, size, compression, content), then N counted runs in which vxconvert
and each peer alternate, so drift of the machine hits both; medians are quoted. Inputs are generated
into the scratch directory (kept and reused with --keep); outputs are removed after every run.
Peers come from scripts/install-bench-deps.sh (Debian packages).
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# A child's ru_maxrss is at least the measuring process's own peak: exec keeps the high-water mark of
# the memory it replaces. So this process imports nothing heavy and never holds an image (helper
# processes generate and inspect them), and a reading at or below its peak is shown as a bound.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.abspath(__file__)
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
TIMEOUT = 900  # seconds for one command before it counts as failed

WINDOW_WIDTH, WINDOW_CENTER = 800.0, 200.0
PEERS = ["Pillow", "OpenCV", "libvips", "ImageMagick"]


# ---------------------------------------------------------------------------------------------------
# Helper processes: input generation and output inspection (numpy and Pillow live only here).

def _pattern_blocks(h, w, channels, seed, block=256):
    """Yields (row0, row1, float32 block of shape (rows, w, channels)) of a photo-like picture in
    about 0..255: smooth shading, waves of a few cycles, hard-edged discs as objects, a fine texture
    and a little grain. Deflate and PNG see it roughly as they see a photograph."""
    import numpy as np
    rng = np.random.default_rng(seed)
    two_pi = np.float32(2 * np.pi)
    x = np.arange(w, dtype=np.float32) / w
    grain_h, grain_w = min(h, 1021), min(w, 1031)
    grain = rng.normal(0.0, 2.0, (grain_h, grain_w, channels)).astype(np.float32)
    grain = np.tile(grain, (1, -(-w // grain_w), 1))[:, :w]
    per_channel = []
    for _ in range(channels):
        waves = []
        for _ in range(4):
            fx, fy = rng.uniform(0.3, 5.0, 2)
            px, py = rng.uniform(0, 2 * np.pi, 2)
            waves.append((rng.uniform(10, 35) * np.sin(two_pi * fx * x + px).astype(np.float32), fy, py))
        per_channel.append((rng.uniform(70, 180), rng.uniform(-60, 60, 2), waves))
    discs = [(rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0.02, 0.2), rng.uniform(0, 255, channels))
             for _ in range(12)]
    texture = (6 * np.sin(two_pi * 0.37 * np.arange(w, dtype=np.float32))).astype(np.float32)
    for r0 in range(0, h, block):
        r1 = min(h, r0 + block)
        y = (np.arange(r0, r1, dtype=np.float32) / h)[:, None]
        out = np.empty((r1 - r0, w, channels), np.float32)
        for c, (base, (gx, gy), waves) in enumerate(per_channel):
            v = np.full((r1 - r0, w), base, np.float32)
            v += np.float32(gx) * x[None, :]
            v += np.float32(gy) * y
            for wx, fy, py in waves:
                v += wx[None, :] * np.cos(two_pi * fy * y + py)
            v += texture[None, :] * np.sin(two_pi * 13 * y)
            out[:, :, c] = v
        for cx, cy, r, level in discs:
            top, bottom = max(r0, int((cy - r) * h)), min(r1, int((cy + r) * h) + 1)
            left, right = max(0, int((cx - r) * w)), min(w, int((cx + r) * w) + 1)
            if top >= bottom or left >= right:
                continue
            yy = (np.arange(top, bottom, dtype=np.float32) / h)[:, None] - cy
            xx = (np.arange(left, right, dtype=np.float32) / w)[None, :] - cx
            inside = (xx * xx + yy * yy) < r * r
            region = out[top - r0:bottom - r0, left:right]
            region[inside] = region[inside] * 0.4 + level.astype(np.float32) * 0.6
        out += np.take(grain, np.arange(r0, r1) % grain_h, axis=0)
        yield r0, r1, out


def _picture_u8(h, w, channels, seed):
    import numpy as np
    pic = np.empty((h, w, channels), np.uint8)
    for r0, r1, block in _pattern_blocks(h, w, channels, seed):
        np.clip(block, 0, 255, out=block)
        pic[r0:r1] = block
    return pic


def _write_tiff_strips(image, path):
    """Writes through Pillow, then lets tiffcp lay the file out uncompressed in 16-row strips."""
    rough = path + ".pillow.tif"
    image.save(rough)
    subprocess.run(["tiffcp", "-c", "none", "-r", "16", rough, path], check=True)
    os.remove(rough)


def helper_gen(kind, path, size, count=0):
    import numpy as np
    from PIL import Image
    tmp = path + ".part"
    if kind == "cmyk-tiff":
        _write_tiff_strips(Image.frombuffer("CMYK", (size, size), _picture_u8(size, size, 4, 1), "raw", "CMYK", 0, 1), tmp)
    elif kind == "rgb-png":
        Image.fromarray(_picture_u8(size, size, 3, 2), "RGB").save(tmp, format="PNG")
    elif kind == "cmyk-jpeg":
        # Pillow writes CMYK as desktop publishing programs do: inverted, with an Adobe marker.
        Image.frombuffer("CMYK", (size, size), _picture_u8(size, size, 4, 4), "raw", "CMYK", 0, 1).save(
            tmp, format="JPEG", quality=90)
    elif kind == "float-tiff":
        pic = np.empty((size, size), np.float32)
        lo, hi = WINDOW_CENTER - WINDOW_WIDTH / 2, WINDOW_CENTER + WINDOW_WIDTH / 2
        for r0, r1, block in _pattern_blocks(size, size, 1, 3):
            pic[r0:r1] = np.clip(lo + block[:, :, 0] * ((hi - lo) / 255), lo, hi)
        _write_tiff_strips(Image.fromarray(pic, "F"), tmp)
    elif kind == "rgb-png-batch":
        os.makedirs(tmp)
        for i in range(count):
            Image.fromarray(_picture_u8(size, size, 3, 100 + i), "RGB").save(os.path.join(tmp, f"photo{i:03d}.png"))
    elif kind == "web-palette":
        levels = [0, 51, 102, 153, 204, 255]
        cube = [v for r in levels for g in levels for b in levels for v in (r, g, b)]
        pal = Image.new("P", (216, 1))
        pal.putpalette(cube)
        pal.putdata(list(range(216)))
        pal.save(tmp, format="PNG")
    else:
        raise SystemExit(f"unknown input kind {kind}")
    os.replace(tmp, path)


def helper_inspect(path, window_source=None):
    """Prints a JSON description of an output; with window_source, also how far it is from the
    linear window of that float input, rounded and clipped."""
    import numpy as np
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    im = Image.open(path)
    info = {"format": im.format, "mode": im.mode, "size": list(im.size), "bytes": os.path.getsize(path),
            "compression": im.info.get("compression", {"PNG": "png", "JPEG": "jpeg"}.get(im.format, "?"))}
    a = np.asarray(im)
    info["lo"], info["hi"] = int(a.min()), int(a.max())
    if im.mode == "P":
        pal = np.array(im.getpalette(), np.int32).reshape(-1, 3)
        used = pal[np.unique(a)]
        info["colours"] = int(len(used))
        info["off_web_cube"] = int(np.count_nonzero(used % 51))
    if window_source:
        src = np.asarray(Image.open(window_source), np.float64)
        lo = WINDOW_CENTER - WINDOW_WIDTH / 2
        want = np.clip(np.rint((src - lo) * (255 / WINDOW_WIDTH)), 0, 255)
        info["window_diff"] = int(np.abs(a.astype(np.float64) - want).max())
    print(json.dumps(info))


def helper_versions():
    out = {}
    try:
        import PIL
        out["Pillow"] = PIL.__version__
    except ImportError:
        pass
    try:
        import cv2
        out["OpenCV"] = cv2.__version__
    except ImportError:
        pass
    print(json.dumps(out))


def helper_main(argv):
    what = argv[0]
    if what == "gen":
        helper_gen(argv[1], argv[2], int(argv[3]), int(argv[4]) if len(argv) > 4 else 0)
    elif what == "inspect":
        helper_inspect(argv[1], argv[2] if len(argv) > 2 else None)
    elif what == "versions":
        helper_versions()


# ---------------------------------------------------------------------------------------------------
# Peer commands. Each returns the argv for one conversion, or None when the peer has no equivalent.

PIL_HEAD = "import sys\nfrom PIL import Image\nImage.MAX_IMAGE_PIXELS = None\n"
CV_HEAD = "import sys, cv2\ncv2.setNumThreads(int(sys.argv[1]))\n"
CV_WRITE = "if img is None or not cv2.imwrite(sys.argv[3], out, params): sys.exit('cv2 failed')\n"


def pillow(code, *args):
    return [PYTHON, "-c", PIL_HEAD + code] + [str(a) for a in args]


def opencv(code, threads, *args):
    return [PYTHON, "-c", CV_HEAD + code] + [str(threads)] + [str(a) for a in args]


def window_linear():
    """Scale and offset taking the window's lower edge to 0 and its upper edge to 255."""
    scale = 255.0 / WINDOW_WIDTH
    return scale, -(WINDOW_CENTER - WINDOW_WIDTH / 2) * scale


def peer_command(case, peer, threads, src, dst, extra):
    """extra: case-specific paths (web palette, batch file list)."""
    deflate = case == 2
    if case in (1, 2):
        if peer == "Pillow":
            return pillow("Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], compression=sys.argv[3])",
                          src, dst, "tiff_adobe_deflate" if deflate else "raw")
        if peer == "OpenCV":
            # imread turns CMYK into RGB itself (through libtiff's RGBA reader): that is its arithmetic.
            return opencv("img = cv2.imread(sys.argv[2], cv2.IMREAD_COLOR)\nout = img\n"
                          "params = [cv2.IMWRITE_TIFF_COMPRESSION, int(sys.argv[4])]\n" + CV_WRITE,
                          threads, src, dst, 8 if deflate else 1)
        if peer == "libvips":
            return ["vips", "colourspace", src, f"{dst}[compression={'deflate' if deflate else 'none'}]", "srgb"]
        if peer == "ImageMagick":
            return ["convert", src, "-colorspace", "sRGB", "-compress", "zip" if deflate else "none", dst]
    if case == 3:
        if peer == "Pillow":
            return pillow("Image.open(sys.argv[1]).convert('L').save(sys.argv[2])", src, dst)
        if peer == "OpenCV":
            return opencv("img = cv2.imread(sys.argv[2], cv2.IMREAD_COLOR)\n"
                          "out = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)\nparams = []\n" + CV_WRITE, threads, src, dst)
        if peer == "libvips":
            return ["vips", "colourspace", src, dst, "b-w"]
        if peer == "ImageMagick":
            return ["convert", src, "-colorspace", "Gray", dst]
    if case == 4:
        scale, offset = window_linear()
        lo, hi = WINDOW_CENTER - WINDOW_WIDTH / 2, WINDOW_CENTER + WINDOW_WIDTH / 2
        if peer == "Pillow":
            return pillow("a, b = float(sys.argv[3]), float(sys.argv[4])\n"
                          "Image.open(sys.argv[1]).point(lambda v: v * a + b).convert('L')"
                          ".save(sys.argv[2], compression='raw')", src, dst, scale, offset)
        if peer == "OpenCV":
            # addWeighted with an 8-bit destination is convertTo: scale, offset, round, saturate.
            return opencv("img = cv2.imread(sys.argv[2], cv2.IMREAD_UNCHANGED)\n"
                          "out = cv2.addWeighted(img, float(sys.argv[4]), img, 0.0, float(sys.argv[5]), dtype=cv2.CV_8U)\n"
                          "params = [cv2.IMWRITE_TIFF_COMPRESSION, 1]\n" + CV_WRITE, threads, src, dst, scale, offset)
        if peer == "libvips":
            return ["vips", "linear", src, f"{dst}[compression=none]", str(scale), str(offset), "--uchar"]
        if peer == "ImageMagick":
            # The reader maps [minimum, maximum] of float samples onto the full range and clips.
            return ["convert", "-define", "quantum:format=floating-point", "-define", f"quantum:minimum={lo:g}",
                    "-define", f"quantum:maximum={hi:g}", src, "+define", "quantum:format", "+define",
                    "quantum:minimum", "+define", "quantum:maximum", "-depth", "8", "-compress", "none", dst]
    if case in (8, 9):
        to_jpeg = case == 9
        if peer == "Pillow":
            return pillow("Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], **({'quality': 90} "
                          "if sys.argv[3] == 'jpeg' else {}))", src, dst, "jpeg" if to_jpeg else "png")
        if peer == "OpenCV":
            # imread turns CMYK JPEG into BGR itself: that is its arithmetic.
            return opencv("img = cv2.imread(sys.argv[2], cv2.IMREAD_COLOR)\nout = img\n"
                          "params = [cv2.IMWRITE_JPEG_QUALITY, 90] if sys.argv[3].endswith('.jpg') else []\n" + CV_WRITE,
                          threads, src, dst)
        if peer == "libvips":
            return ["vips", "colourspace", src, f"{dst}[Q=90]" if to_jpeg else dst, "srgb"]
        if peer == "ImageMagick":
            return ["convert", src, "-colorspace", "sRGB"] + (["-quality", "90"] if to_jpeg else []) + [dst]
    if case == 5:
        if peer == "Pillow":
            return pillow("pal = Image.open(sys.argv[3])\npal.load()\n"
                          "Image.open(sys.argv[1]).convert('RGB').quantize(palette=pal, dither=Image.Dither.NONE)"
                          ".save(sys.argv[2])", src, dst, extra["palette"])
        if peer == "ImageMagick":
            return ["convert", src, "+dither", "-remap", extra["palette"], f"PNG8:{dst}"]
        return None  # OpenCV writes no indexed PNG; libvips only quantises to a palette of its own choosing
    if case == 6:
        files = extra["files"]
        if peer == "Pillow":
            return pillow("import os\nfor f in sys.argv[2:]:\n"
                          "    Image.open(f).convert('L').save(os.path.join(sys.argv[1], os.path.basename(f)))",
                          dst, *files)
        if peer == "OpenCV":
            return opencv("import os\nfor f in sys.argv[3:]:\n"
                          "    img = cv2.imread(f, cv2.IMREAD_COLOR)\n"
                          "    out = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)\n"
                          "    if not cv2.imwrite(os.path.join(sys.argv[2], os.path.basename(f)), out): sys.exit(f)\n",
                          threads, dst, *files)
        if peer == "libvips":
            # The vips program runs one operation per process: a shell loop is its batch mode.
            return ["sh", "-c", 'out=$1; shift; for f; do vips colourspace "$f" "$out/${f##*/}" b-w || exit 1; done',
                    "sh", dst] + files
        if peer == "ImageMagick":
            return ["mogrify", "-path", dst, "-colorspace", "Gray"] + files
    return None


def magick_policy(directory):
    """Debian's ImageMagick policy caps the pixel cache at 256 MiB of memory, 512 MiB mapped and 1 GiB
    on disk, so an 8192x8192 CMYK image fails with "cache resources exhausted". A policy found first
    on MAGICK_CONFIGURE_PATH raises the caps: half the RAM, like any other peer may use."""
    half = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // 2 // 2**20
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "policy.xml"), "w") as f:
        f.write("<policymap>\n")
        for name, value in (("memory", f"{half}MiB"), ("map", f"{half}MiB"), ("disk", "64GiB"),
                            ("area", "4GP"), ("width", "64KP"), ("height", "64KP")):
            f.write(f'  <policy domain="resource" name="{name}" value="{value}"/>\n')
        f.write("</policymap>\n")
    return half


def peer_env(threads, magick_config):
    env = dict(os.environ)
    n = str(threads)
    env.update(VIPS_CONCURRENCY=n, MAGICK_THREAD_LIMIT=n, OMP_NUM_THREADS=n, OPENBLAS_NUM_THREADS=n,
               MAGICK_CONFIGURE_PATH=magick_config)
    return env


# ---------------------------------------------------------------------------------------------------
# Running and measuring.

class Failed(Exception):
    pass


def run(cmd, env):
    """Runs cmd to completion: (wall seconds, peak RSS in KiB, whether that RSS is only the floor set
    by this process's own peak). Raises Failed with the reason."""
    with tempfile.TemporaryFile() as err:
        floor = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        start = time.perf_counter()
        p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        timer = threading.Timer(TIMEOUT, p.kill)
        timer.start()
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            err.seek(0)
            lines = [l for l in err.read().decode(errors="replace").splitlines() if l.strip()]
            how = f"killed by signal {-p.returncode}" if p.returncode < 0 else f"exit {p.returncode}"
            raise Failed(f"{how}: {lines[-1].strip()[:160] if lines else 'no message'}")
    return wall, usage.ru_maxrss, usage.ru_maxrss <= floor


def inspect(path, window_source=None):
    argv = [PYTHON, SCRIPT, "--helper", "inspect", path] + ([window_source] if window_source else [])
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise Failed(f"output unreadable: {(r.stderr.strip().splitlines() or ['?'])[-1][:160]}")
    return json.loads(r.stdout)


COMPRESSION_NAMES = {"raw": "none", "tiff_adobe_deflate": "deflate", "tiff_deflate": "deflate",
                     "tiff_lzw": "lzw", "png": "png"}


def check_output(case, info, size, legacy_vx):
    """Raises Failed when the output is not the conversion asked for; returns a note for a tolerated
    difference (the older vxconvert's own TIFF compression)."""
    want_mode = {1: "RGB", 2: "RGB", 3: "L", 4: "L", 5: "P", 6: "L", 7: "RGB", 8: "RGB", 9: "RGB"}[case]
    want_compression = {1: "none", 2: "deflate", 4: "none", 7: "none"}.get(case)
    got = COMPRESSION_NAMES.get(info["compression"], info["compression"])
    if info["mode"] != want_mode:
        raise Failed(f"output mode {info['mode']}, not {want_mode}")
    if info["size"] != [size, size]:
        raise Failed(f"output {info['size'][0]}x{info['size'][1]}, not {size}x{size}")
    if info["lo"] == info["hi"]:
        raise Failed(f"output is flat ({info['lo']})")
    if case == 5 and (info["off_web_cube"] or info["colours"] > 216):
        raise Failed(f"{info['off_web_cube']} of {info['colours']} colours off the web cube")
    if case == 4 and info["window_diff"] > 2:
        raise Failed(f"off the linear window by up to {info['window_diff']}")
    if want_compression and got != want_compression:
        if legacy_vx:
            return f"writes {got}"
        raise Failed(f"output compression {got}, not {want_compression}")
    return ""


def describe(info):
    got = COMPRESSION_NAMES.get(info["compression"], info["compression"])
    return f"{info['mode']} {got} {info['bytes'] / 2**20:.1f}M"


class Tool:
    def __init__(self, name, cmd, env, out, inspect_path, window_source=None):
        self.name, self.cmd, self.env, self.out = name, cmd, env, out
        self.inspect_path, self.window_source = inspect_path, window_source
        self.times, self.rss, self.at_floor = [], [], False
        self.error, self.note, self.output = None, "", ""

    def clean(self):
        if os.path.isdir(self.out):
            for f in os.listdir(self.out):
                os.remove(os.path.join(self.out, f))
        elif os.path.exists(self.out):
            os.remove(self.out)

    def produced(self):
        return bool(os.listdir(self.out)) if os.path.isdir(self.out) else os.path.exists(self.out)

    def once(self):
        try:
            wall, rss, at_floor = run(self.cmd, self.env)
            if not self.produced():
                raise Failed("exited 0 but wrote nothing")
            self.times.append(wall)
            self.rss.append(rss)
            self.at_floor |= at_floor
        except Failed as e:
            self.error = f"in counted run {len(self.times) + 1}: {e}"
        finally:
            self.clean()

    def median(self):
        return statistics.median(self.times) if self.times and not self.error else None

    def peak_mib(self):
        return statistics.median(self.rss) / 1024 if self.rss and not self.error else None

    def peak_text(self):
        """'<=' marks a peak no higher than the floor this process sets."""
        return ("<=" if self.at_floor else "") + fmt(self.peak_mib(), ".1f")


def warm_up_and_check(tool, case, size, legacy_vx, count=None):
    tool.clean()
    try:
        run(tool.cmd, tool.env)
        if count is not None:
            made = len(os.listdir(tool.out))
            if made != count:
                raise Failed(f"{made} outputs for {count} inputs")
        info = inspect(tool.inspect_path, tool.window_source)
        tool.note = check_output(case, info, size, legacy_vx and tool.name == "vxconvert")
        tool.output = describe(info)
    except Failed as e:
        tool.error = str(e)
    tool.clean()


def measure(tools, runs):
    """Warm-ups are done; alternates vxconvert with each peer in turn, runs rounds."""
    vx, peers = tools[0], tools[1:]
    for _ in range(runs):
        live = [p for p in peers if not p.error]
        if not live:
            vx.once()
        for p in live:
            if not vx.error:
                vx.once()
            p.once()


# ---------------------------------------------------------------------------------------------------

CASES = {
    1: ("8-bit CMYK TIFF -> RGB TIFF, uncompressed", 1, 1.0),
    2: ("8-bit CMYK TIFF -> RGB TIFF, deflate", 6, 3.0),
    3: ("RGB PNG -> gray PNG", 6, 2.0),
    4: ("32-bit float gray TIFF, window 800 at 200 -> 8-bit TIFF", 6, 1.0),
    5: ("RGB PNG -> palette PNG, 6x6x6 web cube", 6, 1.0),
    6: ("batch of small RGB PNGs -> gray PNGs", 6, 1.0),
    8: ("CMYK JPEG (Adobe) -> RGB PNG", 6, 1.0),
    9: ("CMYK JPEG (Adobe) -> RGB JPEG, quality 90", 6, 1.0),
}
MEMORY_THREADS = 6


def goal_text(factor):
    return "faster" if factor == 1.0 else f">={factor:g}x"


def goal_met(ratio, factor):
    return ratio > 1.0 if factor == 1.0 else ratio >= factor


def fmt(v, layout, missing="-"):
    return missing if v is None else format(v, layout)


class Bench:
    def __init__(self, args):
        self.args = args
        self.runs = 1 if args.quick and args.runs is None else (args.runs or 5)
        q = args.quick
        self.big, self.float_size = (1024, 512) if q else (8192, 4096)
        self.batch_count, self.batch_size = (40, 64) if q else (500, 256)
        self.memory_sizes = (512, 1024, 2048) if q else (4096, 8192, 16384)
        self.scratch = os.path.abspath(args.scratch)
        self.inputs = os.path.join(self.scratch, "inputs")
        self.outputs = os.path.join(self.scratch, "outputs")
        self.magick_config = os.path.join(self.scratch, "magick")
        self.summary = []
        self.generated = set()

    # inputs --------------------------------------------------------------------------------------
    def input(self, kind, size, count=0):
        ext = {"cmyk-tiff": "tif", "float-tiff": "tif", "rgb-png": "png", "web-palette": "png",
               "cmyk-jpeg": "jpg"}.get(kind)
        name = f"{kind}-{size}" + (f"x{count}" if count else "") + (f".{ext}" if ext else "")
        path = os.path.join(self.inputs, name)
        if path in self.generated or (self.args.keep and os.path.exists(path)):
            return path
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)
        print(f"  generating {name} ...", flush=True)
        subprocess.run([PYTHON, SCRIPT, "--helper", "gen", kind, path, str(size), str(count)], check=True)
        self.generated.add(path)
        return path

    # vxconvert -----------------------------------------------------------------------------------
    def vx_command(self, threads, options, files, compression=None):
        cmd = [self.args.vxconvert, "-q", "--threads", str(threads)]
        if compression and not self.legacy:
            cmd += ["--compression", compression]
        return cmd + options + files

    def setup_vx(self):
        if not os.access(self.args.vxconvert, os.X_OK):
            raise SystemExit(f"no vxconvert at {self.args.vxconvert} (build it, or pass --vxconvert PATH)")
        r = subprocess.run([self.args.vxconvert, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.legacy = self.args.vx_legacy or "--compression" not in r.stdout

    def peers_available(self):
        r = subprocess.run([PYTHON, SCRIPT, "--helper", "versions"], stdout=subprocess.PIPE, text=True)
        versions = json.loads(r.stdout) if r.returncode == 0 else {}
        if shutil.which("vips"):
            v = subprocess.run(["vips", "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
            versions["libvips"] = v.replace("vips-", "")
        if shutil.which("convert") and shutil.which("mogrify"):
            v = subprocess.run(["convert", "-version"], stdout=subprocess.PIPE, text=True).stdout.split()
            versions["ImageMagick"] = v[2] if len(v) > 2 else "?"
        return versions

    # printing ------------------------------------------------------------------------------------
    def print_case(self, number, title, threads, factor, tools):
        vx = tools[0]
        vx_median = vx.median()
        print(f"\ncase {number}: {title}, {threads} thread{'s' if threads > 1 else ''}")
        print(f"  {'tool':<12}{'median s':>10}{'min s':>9}{'max s':>9}{'peak MiB':>10}  {'output':<22}"
              f"{'peer/vx':>8}  goal")
        for t in tools:
            med = t.median()
            if t.error:
                print(f"  {t.name:<12}{'failed: ' + t.error}")
                continue
            if t.cmd is None:
                print(f"  {t.name:<12}{'-':>10}   (no equivalent)")
                continue
            line = (f"  {t.name:<12}{med:>10.3f}{min(t.times):>9.3f}{max(t.times):>9.3f}{t.peak_text():>10}  "
                    f"{t.output:<22}")
            if t is vx:
                line += f"{'':>8}"
                if t.note:
                    line += f"  ({t.note})"
            elif vx_median:
                ratio = med / vx_median
                line += f"{ratio:>8.2f}  {goal_text(factor)}: {'met' if goal_met(ratio, factor) else 'not met'}"
            else:
                line += f"{'-':>8}"
            print(line)
        live = [t for t in tools[1:] if t.median() is not None]
        if vx_median and live:
            best = min(live, key=lambda t: t.median())
            ratio = best.median() / vx_median
            met = goal_met(ratio, factor)
            print(f"  fastest peer {best.name}: {ratio:.2f}x, goal {goal_text(factor)} than it: "
                  f"{'met' if met else 'NOT met'}")
            self.summary.append((number, f"{goal_text(factor)} than the fastest peer", best.name, f"{ratio:.2f}x", met))
        else:
            why = "vxconvert failed" if not vx_median else "no peer ran"
            print(f"  goal {goal_text(factor)} than the fastest peer: not evaluated ({why})")
            self.summary.append((number, f"{goal_text(factor)} than the fastest peer", "-", "-", None))

    # cases ---------------------------------------------------------------------------------------
    def run_case(self, number):
        title, threads, factor = CASES[number]
        size = self.batch_size if number == 6 else self.float_size if number == 4 else self.big
        label = f"{self.batch_count} x {size}x{size}" if number == 6 else f"{size}x{size}"
        print(f"\ncase {number}: {title} ({label}) ...", flush=True)
        extra = {}
        window = None
        if number in (1, 2):
            src, ext = self.input("cmyk-tiff", size), "tif"
        elif number == 3:
            src, ext = self.input("rgb-png", size), "png"
        elif number == 4:
            src, ext = self.input("float-tiff", size), "tif"
            window = src
        elif number == 5:
            src, ext = self.input("rgb-png", size), "png"
            extra["palette"] = self.input("web-palette", 216)
        elif number in (8, 9):
            src, ext = self.input("cmyk-jpeg", size), "png" if number == 8 else "jpg"
        else:
            src = self.input("rgb-png-batch", size, self.batch_count)
            extra["files"] = sorted(os.path.join(src, f) for f in os.listdir(src))
        env = peer_env(threads, self.magick_config)
        tools = []
        for name in ["vxconvert"] + PEERS:
            tag = name.lower()
            if number == 6:
                out = os.path.join(self.outputs, f"batch-{tag}")
                os.makedirs(out, exist_ok=True)
                inspect_path = os.path.join(out, os.path.basename(extra["files"][0]))
            else:
                out = inspect_path = os.path.join(self.outputs, f"case{number}-{tag}.{ext}")
            if name == "vxconvert":
                options = {1: [], 2: [], 3: ["--to", "gray"],
                           4: ["--window-width", f"{WINDOW_WIDTH:g}", "--window-center", f"{WINDOW_CENTER:g}"],
                           5: ["--palette", "web"], 6: ["--to", "gray", "--output-dir", out], 8: [],
                           9: ["--quality", "90"]}[number]
                files = extra["files"] if number == 6 else [src, out]
                compression = {1: "none", 2: "deflate", 4: "none"}.get(number)
                cmd = self.vx_command(threads, options, files, compression)
            elif name not in self.versions:
                t = Tool(name, None, env, out, inspect_path)
                t.error = "not installed (scripts/install-bench-deps.sh)"
                tools.append(t)
                continue
            else:
                cmd = peer_command(number, name, threads, src, out, extra)
            tools.append(Tool(name, cmd, env, out, inspect_path, window))
        for t in tools:
            if t.cmd is not None and not t.error:
                warm_up_and_check(t, number, size, self.legacy, self.batch_count if number == 6 else None)
        measure([t for t in tools if t.cmd is not None], self.runs)
        self.print_case(number, f"{title} ({label})", threads, factor, tools)
        if number == 6:
            for t in tools:
                if os.path.isdir(t.out):
                    os.rmdir(t.out)

    def run_memory(self):
        print(f"\ncase 7: peak RSS, CMYK TIFF -> RGB TIFF uncompressed, {MEMORY_THREADS} threads ...", flush=True)
        env = peer_env(MEMORY_THREADS, self.magick_config)
        rows = []
        for size in self.memory_sizes:
            src = self.input("cmyk-tiff", size)
            tools = []
            for name in ("vxconvert", "libvips"):
                out = os.path.join(self.outputs, f"case7-{size}-{name.lower()}.tif")
                if name == "vxconvert":
                    cmd = self.vx_command(MEMORY_THREADS, [], [src, out], "none")
                elif name in self.versions:
                    cmd = peer_command(1, name, MEMORY_THREADS, src, out, {})
                else:
                    cmd = None
                t = Tool(name, cmd, env, out, out)
                if cmd is None:
                    t.error = "not installed (scripts/install-bench-deps.sh)"
                else:
                    warm_up_and_check(t, 7, size, self.legacy)
                tools.append(t)
            measure([t for t in tools if t.cmd is not None], self.runs)
            rows.append((size, tools))
            if size != self.big and not self.args.keep:
                os.remove(src)  # the largest is 1 GiB
                self.generated.discard(src)

        print(f"\ncase 7: peak RSS, CMYK TIFF -> RGB TIFF uncompressed, {MEMORY_THREADS} threads")
        print(f"  {'size':<13}{'vx MiB':>9}{'vips MiB':>10}{'vx/vips':>9}{'vx s':>9}{'vips s':>9}  notes")
        for size, (vx, vips) in rows:
            a, b = vx.peak_mib(), vips.peak_mib()
            notes = "; ".join(f"{t.name} failed: {t.error}" for t in (vx, vips) if t.error)
            if vx.note:
                notes = "; ".join(n for n in (notes, f"vxconvert {vx.note}") if n)
            ratio = f"{a / b:.2f}" if a and b else "-"
            print(f"  {f'{size}x{size}':<13}{vx.peak_text():>9}{vips.peak_text():>10}{ratio:>9}"
                  f"{fmt(vx.median(), '.3f'):>9}{fmt(vips.median(), '.3f'):>9}  {notes}")
        by_size = {size: (vx.peak_mib(), vips.peak_mib()) for size, (vx, vips) in rows}
        a, b = by_size.get(self.big, (None, None))
        if a and b:
            met = a / b <= 1.5
            print(f"  at {self.big}x{self.big}: vx/vips {a / b:.2f}, goal <=1.5x: {'met' if met else 'NOT met'}")
            self.summary.append((7, "peak RSS <=1.5x libvips's", "libvips", f"{a / b:.2f}x", met))
        else:
            print("  goal <=1.5x libvips: not evaluated")
            self.summary.append((7, "peak RSS <=1.5x libvips's", "-", "-", None))
        peaks = [v[0] for v in by_size.values()]
        if all(peaks):
            spread = max(peaks) / min(peaks)
            met = spread <= 1.10
            bound = " (some readings are only the floor: the spread is a lower bound)" if any(
                vx.at_floor for _, (vx, _) in rows) else ""
            print(f"  vx across sizes: max/min {spread:.2f}, goal flat within 10%: {'met' if met else 'NOT met'}{bound}")
            self.summary.append((7, "peak RSS flat within 10% across sizes", "-", f"{spread:.2f}x", met))
        else:
            self.summary.append((7, "peak RSS flat within 10% across sizes", "-", "-", None))

    def main(self):
        cases = sorted({int(c) for c in self.args.cases.split(",") if c.strip()})
        unknown = [c for c in cases if c not in CASES and c != 7]
        if unknown:
            raise SystemExit(f"no case {unknown[0]}: cases are 1..9")
        self.setup_vx()
        self.versions = self.peers_available()
        os.makedirs(self.inputs, exist_ok=True)
        os.makedirs(self.outputs, exist_ok=True)
        magick_memory = magick_policy(self.magick_config)
        cpus = os.cpu_count()
        usable = len(os.sched_getaffinity(0))
        model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
        print(f"machine: {cpus} cores ({usable} usable), {model}")
        print(f"vxconvert: {self.args.vxconvert}")
        if self.legacy:
            print("  this vxconvert has no --compression: it is run without it and writes its own default "
                  "TIFF compression (shown in the output column)")
        print("peers: " + ", ".join(f"{p} {self.versions[p]}" if p in self.versions else f"{p} missing" for p in PEERS))
        if "ImageMagick" in self.versions:
            print(f"  ImageMagick runs with a policy allowing a {magick_memory} MiB pixel cache "
                  f"(Debian's allows 256 MiB): {self.magick_config}/policy.xml")
        print(f"runs: 1 warm-up + {self.runs} counted each, vxconvert alternated with every peer; medians"
              f"{'; --quick sizes' if self.args.quick else ''}")
        print(f"scratch: {self.scratch}")
        try:
            for c in cases:
                if c == 7:
                    self.run_memory()
                else:
                    self.run_case(c)
        finally:
            if not self.args.keep:
                shutil.rmtree(self.inputs, ignore_errors=True)
            shutil.rmtree(self.outputs, ignore_errors=True)
            shutil.rmtree(self.magick_config, ignore_errors=True)
            if os.path.isdir(self.scratch) and not os.listdir(self.scratch):
                os.rmdir(self.scratch)

        print("\nsummary")
        print(f"  {'case':<6}{'goal':<40}{'against':<13}{'ratio':>8}  result")
        for number, goal, against, ratio, met in self.summary:
            result = "not evaluated" if met is None else "met" if met else "NOT met"
            print(f"  {number:<6}{goal:<40}{against:<13}{ratio:>8}  {result}")
        own = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        print(f"\npeak RSS: ru_maxrss of each process; a reading cannot go below the measuring process's "
              f"own peak ({own:.1f} MiB), '<=' marks one at that floor")


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--vxconvert", default=os.path.join(ROOT, "build", "default", "host", "vxconvert"))
    p.add_argument("--runs", type=int, help="counted runs per tool (default 5; 1 with --quick)")
    p.add_argument("--cases", default="1,2,3,4,5,6,7,8,9", help="comma-separated case numbers (default: all)")
    p.add_argument("--quick", action="store_true", help="small images and 1 run: checks the script itself")
    p.add_argument("--keep", action="store_true", help="keep the generated inputs and reuse them next time")
    p.add_argument("--scratch", default=os.path.join(ROOT, "build", "bench-e2e"), help="inputs and outputs go here")
    p.add_argument("--vx-legacy", action="store_true", help="run vxconvert without --compression even if it knows it")
    args = p.parse_args(argv)
    if args.runs is not None and args.runs < 1:
        p.error("--runs must be at least 1")
    return args


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--helper":
        helper_main(sys.argv[2:])
    else:
        Bench(parse(sys.argv[1:])).main()
