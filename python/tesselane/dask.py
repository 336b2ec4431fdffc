"""Tesselane on Dask: pictures larger than memory, cut into blocks, and collections of files
larger than one machine, spread over a cluster.

    import dask.array as da
    import tesselane.dask as td

    picture = td.read("huge.bmp")                         # (height, width, 4) uint8, in strips
    result = td.apply(picture, "blur binomial5 patchwork --tile 12")
    td.write(result, "huge-patchwork.png")                # strip by strip, in order

    td.map_files(["a.jpg", "b.png"], "patchwork", "out")  # each file on a worker, as --out-dir

Every result is the whole-picture result byte for byte, whatever the chunks: apply(a, words)
computes to what tesselane.apply_chain(a.compute(), words) gives. How the chain's steps become
tasks:

- Runs of steps that go by region (tone, dither-ordered, patchwork, edges, noise, crop, flip,
  flop, scale, resize, sample-mode, ...) are planned together: each output block is one task,
  given the source window that block needs (sliced from the input, so from the input chunks
  around it alone) and its position in the whole picture.
- dither-diffusion goes by rows in order: full-width strips, each a task given what the strip
  above left (its carry), the tasks chained top to bottom. A carry never leaves the process
  that made it: a strip's task that runs on another worker has the strip computed on the
  worker that holds it (Client.run).
- blur and sharpen go by columns in order: full-height strips left to right, each task given
  the result's columns left of it that it reads.
- rotate, trim, warp, turn and auto-orient (a result pixel may read any source pixel) run as
  one task over the whole picture, on one worker: only when the picture has at most
  max_whole_pixels pixels (2^28 by default, the tool's own limit: 1 GiB in memory), else apply
  refuses with ValueError saying which step and why. After a step whose size is known only once
  it is made (trim), the rest of the chain runs in that same task, and the result's shape is
  unknown (nan) until computed.

Dask is imported when first needed: Debian's python3-dask and python3-distributed, or the
package's extra (pip install 'tesselane[dask]'). map_files and write run on the Client they are
given, else on the current one, else on an in-process LocalCluster (threads in this process,
no dashboard) made for the call and closed after it.
"""

import bisect
import collections
import itertools
import math
import operator
import os
import threading
import uuid

import numpy as np

from tesselane import _tesselane

__all__ = ["apply", "read", "write", "map_files", "FileResult", "DEFAULT_MAX_WHOLE_PIXELS"]

# The most pixels apply computes in one task for a step that needs the whole picture: the
# tool's default --limit-pixels, 16384 x 16384.
DEFAULT_MAX_WHOLE_PIXELS = 1 << 28

# The names of the arrays whose alpha means nothing: read from a file without alpha (alpha 0
# everywhere, which is no transparency), or made by a chain from such an array or by a step
# that sets alpha to one value. write writes them opaque, as the tool writes such pictures.
_ALPHA_MEANS_NOTHING = set()

# The pixels of a strip when nothing else says: 16 Mi pixels, 64 MiB.
_STRIP_PIXELS = 1 << 24

# The names an output's extension may have, as the tool reads them, and the format each names.
_FORMAT_NAMES = {"bmp": "bmp", "png": "png", "jpg": "jpeg", "jpeg": "jpeg", "jpe": "jpeg",
                 "webp": "webp", "gif": "gif", "tif": "tiff", "tiff": "tiff", "heic": "heif",
                 "heif": "heif", "hif": "heif", "avif": "avif"}


def _dask():
    """dask and dask.array, or an ImportError that says what to install."""
    try:
        import dask
        import dask.array
    except ImportError as error:
        raise ImportError(
            "tesselane.dask needs Dask: on Debian apt-get install python3-dask "
            "python3-distributed, elsewhere pip install 'tesselane[dask]'") from error
    return dask, dask.array


def _distributed():
    try:
        import distributed
    except ImportError as error:
        raise ImportError(
            "tesselane.dask needs Dask's distributed scheduler: on Debian apt-get install "
            "python3-distributed, elsewhere pip install 'tesselane[dask]'") from error
    return distributed


def _chain_of(chain, seed):
    if isinstance(chain, _tesselane._Chain):
        if seed is not None:
            raise ValueError("seed= goes with the chain's words, not with a made chain")
        return chain
    return _tesselane._Chain(chain, seed)


def _offsets(sizes):
    """(start, size) of each chunk of an axis."""
    start = 0
    for size in sizes:
        yield start, size
        start += size


def _split(total, size):
    """Chunks of at most size along an axis of total."""
    size = max(1, int(size))
    whole, rest = divmod(total, size)
    return (size,) * whole + ((rest,) if rest else ())


def _block_pixels(array):
    """The pixels of the input's largest block: what a strip or a block of the result is
    allowed."""
    return max(array.chunks[0]) * max(array.chunks[1])


class _Blocks:
    """Where the blocks of a dask array lie, to hand a task the keys of the blocks a rectangle
    touches."""

    def __init__(self, array):
        self.name = array.name
        self.rows = np.cumsum((0,) + tuple(array.chunks[0]))
        self.columns = np.cumsum((0,) + tuple(array.chunks[1]))

    def touching(self, x, y, width, height):
        """[block's key, left, top] for each block that rectangle meets (lists: the scheduler
        puts each block's pixels in place of its key)."""
        if width <= 0 or height <= 0:
            return []
        first_row = bisect.bisect_right(self.rows, y) - 1
        end_row = bisect.bisect_left(self.rows, y + height)
        first_column = bisect.bisect_right(self.columns, x) - 1
        end_column = bisect.bisect_left(self.columns, x + width)
        return [[(self.name, i, j, 0), int(self.columns[j]), int(self.rows[i])]
                for i in range(first_row, end_row) for j in range(first_column, end_column)]


def _assemble(pieces, rect):
    """Rectangle rect (x, y, width, height) of a picture from pieces of it, [pixels, left, top],
    the later over the earlier where they overlap."""
    x, y, width, height = rect
    out = np.empty((height, width, 4), np.uint8)
    for pixels, left, top in pieces:
        x0, y0 = max(x, left), max(y, top)
        x1 = min(x + width, left + pixels.shape[1])
        y1 = min(y + height, top + pixels.shape[0])
        if x0 < x1 and y0 < y1:
            out[y0 - y:y1 - y, x0 - x:x1 - x] = pixels[y0 - top:y1 - top, x0 - left:x1 - left]
    return out


def _array(da, name, graph, source, chunks):
    """A dask array of the tasks in graph, which read the blocks of source."""
    from dask.highlevelgraph import HighLevelGraph
    layers = HighLevelGraph.from_collections(
        name, graph, dependencies=[] if source is None else [source])
    return da.Array(layers, name, chunks=chunks, dtype=np.uint8)


def _name(what):
    return f"tesselane-{what}-{uuid.uuid4().hex}"


def _region_blocks(da, array, plan, threads):
    """The result of a run of region steps: one task per output block, given the input blocks
    that the window it reads touches."""
    height, width = array.shape[:2]
    out_width, out_height = plan.result_size
    if (out_width, out_height) == (width, height):
        rows, columns = array.chunks[0], array.chunks[1]
    else:
        rows = _split(out_height, max(array.chunks[0]))
        columns = _split(out_width, max(array.chunks[1]))
    blocks = _Blocks(array)
    name = _name("region")
    graph = {}
    for i, (y, h) in enumerate(_offsets(rows)):
        for j, (x, w) in enumerate(_offsets(columns)):
            window = plan.source_window(x, y, w, h)
            graph[(name, i, j, 0)] = (_compute_block, plan, blocks.touching(*window), window,
                                      (x, y, w, h), threads)
    return _array(da, name, graph, array, (tuple(rows), tuple(columns), (4,)))


def _compute_block(plan, pieces, window_rect, want, threads):
    return plan.compute(_assemble(pieces, window_rect), window_rect, want, threads)


# The carries of in-order strips computed in this process, by the token the next strip is
# handed: (the worker's address, or None outside a Dask worker; a number).
_CARRIES = {}
_CARRIES_LOCK = threading.Lock()
_TOKENS = itertools.count()


def _worker_address():
    """The address of the Dask worker this runs in, or None outside one."""
    try:
        import distributed
        return distributed.get_worker().address
    except (ImportError, ValueError, AttributeError):
        return None


def _strip_here(chain, index, sample_mode, random_state, whole, pieces, window_rect, want,
                handed, threads):
    """A strip of an in-order step computed in this process, which holds the carry the strip
    before left (handed None for the first); returns the strip and the handle of its own
    carry. A carry is taken once: a strip computed again from it fails."""
    carry = None
    if handed is not None:
        with _CARRIES_LOCK:
            carry = _CARRIES.pop(handed, None)
        if carry is None:
            raise RuntimeError("the carry of the strip before was taken already, or lost with "
                               "its worker: compute the array again")
    window = _assemble(pieces, window_rect)
    strip, after = chain.compute_strip(index, sample_mode, random_state, whole[0], whole[1],
                                       window, window_rect, want, carry, threads)
    handle = (_worker_address(), next(_TOKENS))
    with _CARRIES_LOCK:
        _CARRIES[handle] = after
    return strip, handle


def _strip(chain, index, sample_mode, random_state, whole, pieces, window_rect, want, handed,
           threads):
    """A strip of an in-order step, computed where the carry it needs lives: here, or through
    the cluster on the worker that computed the strip before (a carry never leaves its
    process)."""
    arguments = (chain, index, sample_mode, random_state, whole, pieces, window_rect, want,
                 handed, threads)
    with _CARRIES_LOCK:
        here = handed is None or handed in _CARRIES or handed[0] is None
    if here:
        return _strip_here(*arguments)
    import distributed
    there = handed[0]
    return distributed.get_client().run(_strip_here, *arguments, workers=[there])[there]


def _in_order(da, array, chain, index, sample_mode, random_state, by_rows, threads):
    """A step whose strips go in order: full-width strips top to bottom (by_rows) or
    full-height strips left to right, each task given the carry of the one before; a strip of
    columns reads the result's columns left of it, the source's from there on."""
    height, width = array.shape[:2]
    target = _block_pixels(array)
    sizes = _split(height, target // width) if by_rows else _split(width, target // height)
    blocks = _Blocks(array)
    name = _name("rows" if by_rows else "columns")
    strips = name + "-carried"
    graph = {}
    carry = None
    for k, (start, size) in enumerate(_offsets(sizes)):
        want = (0, start, width, size) if by_rows else (start, 0, size, height)
        wx, wy, ww, wh = chain.source_window(index, sample_mode, width, height, want)
        if by_rows:
            pieces = blocks.touching(wx, wy, ww, wh)
        else:
            # The source's columns from the strip on, the result's left of it over them.
            pieces = blocks.touching(start, wy, wx + ww - start, wh)
            left, before = start, k
            while left > wx and before > 0:
                before -= 1
                left -= sizes[before]
                pieces.append([(name, 0, before, 0), left, 0])
        graph[(strips, k)] = (_strip, chain, index, sample_mode, random_state, (width, height),
                              pieces, (wx, wy, ww, wh), want, carry, threads)
        graph[(name, k, 0, 0) if by_rows else (name, 0, k, 0)] = (operator.getitem,
                                                                  (strips, k), 0)
        carry = (operator.getitem, (strips, k), 1)
    chunks = (sizes, (width,), (4,)) if by_rows else ((height,), sizes, (4,))
    return _array(da, name, graph, array, chunks)


def _run_whole(chain, array, first, last, sample_mode, random_state, threads):
    return chain.run(np.ascontiguousarray(array), first, last, sample_mode, random_state,
                     threads)[0]


def apply(array, chain, *, seed=None, max_whole_pixels=DEFAULT_MAX_WHOLE_PIXELS, threads=1):
    """The tool's chain of operations on a dask array, as a dask array.

    array is a (height, width, 4) uint8 dask array (or anything dask.array.asarray takes, a
    numpy array among them), in any chunks; chain the tool's words, "blur binomial5 patchwork
    --tile 12" (a str or a list of words, --seed and --limit-pixels among them). The noise
    operations draw from a generator seeded with the words' --seed, else seed, else 1. The
    result computes to the bytes tesselane.apply_chain gives for the whole computed picture,
    whatever the chunks; nothing is computed until it is. The chain's --limit-pixels bounds
    the picture and each step's result as the tool's does (2^28 pixels unless the words raise
    it: "--limit-pixels 1000000000" for a larger picture). write knows a result whose alpha
    means nothing (from a file without alpha, or by a step that sets alpha to one value) and
    writes it opaque, as the tool does.

    Steps that go by region give one task per output block, reading the input blocks around
    it; dither-diffusion full-width strips in order, blur and sharpen full-height strips in
    order, at most as many pixels a strip as the input's largest block; a step that needs the
    whole picture (rotate, trim, warp, turn, auto-orient) one task over the whole
    picture, on one worker, when the picture has at most max_whole_pixels pixels (ValueError
    naming the step and why otherwise). threads: the threads each task may use (1: the
    cluster's workers give the parallelism).

    Raises ValueError for words that are no chain, a step that refuses the picture or passes
    the chain's pixel limit (as the tool says), a picture that is not (height, width, 4);
    TypeError for another dtype than uint8.
    """
    _, da = _dask()
    array = da.asarray(array)
    result = _apply(array, chain, seed=seed, max_whole_pixels=max_whole_pixels, threads=threads)
    steps = _chain_of(chain, seed).steps
    if array.name in _ALPHA_MEANS_NOTHING or not all(step["keeps_alpha"] for step in steps):
        _ALPHA_MEANS_NOTHING.add(result.name)
    return result


def _apply(array, chain, *, seed, max_whole_pixels, threads):
    dask, da = _dask()
    array = da.asarray(array)
    if array.ndim != 3 or array.shape[2] != 4:
        raise ValueError(f"apply takes a (height, width, 4) array, not {array.shape}")
    if array.dtype != np.uint8:
        raise TypeError(f"apply takes uint8 samples, not {array.dtype}")
    if any(isinstance(size, float) and math.isnan(size) for size in array.shape):
        raise ValueError("apply needs the picture's size: compute_chunk_sizes() first")
    if array.chunks[2] != (4,):
        array = array.rechunk({2: 4})
    chain = _chain_of(chain, seed)
    height, width = array.shape[:2]
    chain.planned_size(0, 0, width, height)  # the source against the chain's limit
    mode, random_state = 0, chain.start_random()
    index, steps = 0, len(chain)
    while index < steps:
        tiling, reason = chain.tiling(index, mode)
        if tiling == "any-region":
            last, run_mode = index, mode
            while last < steps and chain.tiling(last, run_mode)[0] == "any-region":
                run_mode = chain.finish(last, 1, 1, run_mode, random_state)[0]
                last += 1
            plan = _tesselane._plan(chain, index, last, width, height, mode, random_state)
            array = _region_blocks(da, array, plan, threads)
            mode, random_state = plan.sample_mode_after, plan.random_after
            width, height = plan.result_size
            index = last
        elif tiling in ("rows-in-order", "columns-in-order"):
            array = _in_order(da, array, chain, index, mode, random_state,
                              tiling == "rows-in-order", threads)
            mode, random_state, _ = chain.finish(index, width, height, mode, random_state)
            index += 1
        else:
            step = chain.steps[index]["text"]
            if width * height > max_whole_pixels:
                raise ValueError(
                    f"{step}: {reason}, so it runs as one task over the whole picture, and "
                    f"the picture's {width}x{height} pixels are more than "
                    f"max_whole_pixels={max_whole_pixels}")
            new_width, new_height, bound = chain.planned_size(index, index + 1, width, height)
            last = steps if bound else index + 1
            whole = dask.delayed(_run_whole, pure=False)(
                chain, array, index, last, mode, random_state, threads)
            if bound:
                return da.from_delayed(whole, shape=(math.nan, math.nan, 4), dtype=np.uint8)
            target = _block_pixels(array)
            array = da.from_delayed(whole, shape=(new_height, new_width, 4), dtype=np.uint8)
            mode, random_state, _ = chain.finish(index, width, height, mode, random_state)
            width, height = new_width, new_height
            if width * height > target:  # back to blocks of the input's size
                side = max(1, math.isqrt(target))
                array = array.rechunk((min(side, height), min(side, width), 4))
            index += 1
    return array


def _block_shape(width, chunks):
    """The rows and columns of each block read: chunks rows of the whole width, or (rows,
    columns); None: full-width strips of about 16 Mi pixels."""
    if chunks is None:
        return max(1, _STRIP_PIXELS // width), width
    shape = (chunks, width) if isinstance(chunks, int) else tuple(chunks)
    if len(shape) != 2 or not all(isinstance(size, int) for size in shape):
        raise TypeError("chunks is a number of rows, (rows, columns), or None")
    if min(shape) < 1:
        raise ValueError("chunks must be 1 or more rows and columns")
    return shape


def _read_block(path, y, count, x, columns, size, max_pixels):
    """Columns x .. x + columns - 1 of rows y .. y + count - 1 of the file: sought for a BMP;
    for the others the rows read from the top past those before them, a strip at a time, and
    the columns cut from them."""
    reader = _tesselane._RowReader(path, max_pixels)
    if tuple(reader.size) != tuple(size):
        raise OSError(f"{path}: the picture changed while it was read (now "
                      f"{reader.size[0]}x{reader.size[1]})")
    if reader.seekable:
        return reader.read(y, count, x, columns)
    at = 0
    while at < y:
        skip = min(count, y - at)
        reader.read(at, skip)
        at += skip
    rows = reader.read(y, count)
    return rows if columns == size[0] else np.ascontiguousarray(rows[:, x:x + columns])


def _read_whole(path, max_pixels):
    return np.asarray(_tesselane.load(path, max_pixels=max_pixels))


def read(path, chunks=None, *, max_pixels=None):
    """A picture file as a (height, width, 4) uint8 dask array, read by the tasks: each task
    reads its own block (chunks rows of the whole width, or (rows, columns); None: full-width
    strips of about 16 Mi pixels), a BMP by seeking to its rows and columns, a PNG, JPEG or
    TIFF from the top past the rows before, holding one strip at a time. A file not read by rows (WebP, GIF, HEIF, AVIF, an interlaced
    PNG, a compressed BMP, a TIFF in tiles) is read whole: by one task when its header gives
    the size before the pixels (a BMP), else here, once. The pixels are
    tesselane.load's: alpha 0 for a file without alpha. max_pixels refuses a larger picture, as
    load's does.

    Blocks narrower than the picture suit a chain whose first step goes by columns (blur,
    sharpen): each column strip then needs its own blocks only.

    Raises OSError for a file that cannot be read, ValueError for chunks below 1.
    """
    dask, da = _dask()
    path = os.fsdecode(path)
    try:
        reader = _tesselane._RowReader(path, max_pixels)
    except ValueError:
        # Not read by rows: whole, by one task when the header tells the size, else here.
        size = _tesselane._peek_size(path)
        if size is None:
            image = _tesselane.load(path, max_pixels=max_pixels)
            whole = np.asarray(image)
            array = da.from_array(whole, chunks=(*_block_shape(whole.shape[1], chunks), 4))
            if not image.has_alpha:
                _ALPHA_MEANS_NOTHING.add(array.name)
            return array
        width, height = size
        whole = dask.delayed(_read_whole, pure=False)(path, max_pixels)
        array = da.from_delayed(whole, shape=(height, width, 4), dtype=np.uint8)
        return array.rechunk((*_block_shape(width, chunks), 4))
    width, height = reader.size
    has_alpha = reader.has_alpha
    del reader
    rows, columns = _block_shape(width, chunks)
    row_sizes, column_sizes = _split(height, rows), _split(width, min(columns, width))
    name = _name("read")
    graph = {(name, i, j, 0): (_read_block, path, y, count, x, w, (width, height), max_pixels)
             for i, (y, count) in enumerate(_offsets(row_sizes))
             for j, (x, w) in enumerate(_offsets(column_sizes))}
    array = _array(da, name, graph, None, (row_sizes, column_sizes, (4,)))
    if not has_alpha:
        _ALPHA_MEANS_NOTHING.add(array.name)
    return array


def _format_of(path, format):
    """The format name a file is written in: format=, else the extension's, else BMP, as the
    tool names an output's."""
    if format is None:
        name = os.path.basename(os.fsdecode(path))
        stem, extension = os.path.splitext(name)
        if not extension or extension == name:
            return "bmp"
        format = extension[1:]
    named = _FORMAT_NAMES.get(format.lower())
    writable = [name for name in _tesselane.formats if name != "gif"]
    if named is None or named not in writable:
        raise ValueError(f"cannot write .{format} files; the formats written are "
                         f"{', '.join(writable)}")
    return named


class _Clients:
    """The client to run on: the one given, else the current one, else an in-process
    LocalCluster made for the call and closed after it."""

    def __init__(self, client):
        self.client = client
        self.made = None

    def __enter__(self):
        if self.client is not None:
            return self.client
        distributed = _distributed()
        try:
            return distributed.default_client()
        except ValueError:
            pass
        cluster = distributed.LocalCluster(n_workers=1, processes=False,
                                           threads_per_worker=os.cpu_count() or 1,
                                           dashboard_address=None)
        self.made = (cluster, distributed.Client(cluster, set_as_default=False))
        return self.made[1]

    def __exit__(self, *exception):
        if self.made:
            self.made[1].close()
            self.made[0].close()


def write(array, path, *, format=None, alpha=None, quality=90, client=None, timeout=None):
    """Writes a (height, width, 4) uint8 dask array to path strip by strip: the full-width
    strips are computed on the client (the one given, else the current one, else an in-process
    LocalCluster), in the file's order, a few ahead of the writer (twice the cluster's
    threads), and each is written as it comes and let go, so that no more than those are held
    at once. The format is format= ("png", "jpg", ...), else the name's
    extension, else BMP, as the tool names an output's; the bytes are those tesselane.save
    writes for tesselane.Image(array.compute()): alpha None writes alpha where the format
    carries it, except for an array whose alpha means nothing (read from a file without alpha,
    or made by apply from one, or by a chain with a step that sets alpha to one value, such as
    patchwork), which is written opaque as the tool writes it; quality is JPEG's. The file is written safely: a temporary renamed into place,
    nothing left behind on failure. WebP, HEIF and AVIF, which are not written by rows, are
    computed whole and saved. timeout: seconds to wait for each strip.

    Raises ValueError for a format the build does not write, OSError when the file cannot be
    written.
    """
    dask, da = _dask()
    array = da.asarray(array)
    if array.ndim != 3 or array.shape[2] != 4 or array.dtype != np.uint8:
        raise ValueError("write takes a (height, width, 4) uint8 array")
    path = os.fsdecode(path)
    name = _format_of(path, format)
    height, width = array.shape[:2]
    if alpha is None and array.name in _ALPHA_MEANS_NOTHING:
        alpha = False
    with _Clients(client) as running:
        try:
            writer = _tesselane._RowWriter(path, name, width, height, alpha, quality)
        except ValueError:
            if name not in ("webp", "heif", "avif"):
                raise
            whole = running.compute(array).result(timeout=timeout)
            _tesselane.save(_tesselane.Image(whole), path, format=name, quality=quality,
                            alpha=alpha)
            return
        try:
            from dask.optimization import cull
            from distributed import Future
            rows = max(1, _block_pixels(array) // width)
            strips = array.rechunk((rows, width, 4))
            # The graph as it is, so that every task keeps its key from one submission to the
            # next. Strips of the whole width are asked for a few at a time, ahead of the
            # writer; a picture in narrower blocks (after blur, sharpen) all at once, as each
            # strip of rows needs every block of its rows.
            graph = dict(strips.__dask_graph__())
            keys = [(strips.name, i, 0, 0) for i in range(strips.numblocks[0])]
            threads = sum(running.nthreads().values())
            ahead = max(2, 2 * threads) if array.chunks[1] == (width,) else len(keys)
            pending = collections.deque()
            carried = {}  # the last strip of each in-order step asked for, kept for the next
            submitted = 0
            while submitted < len(keys) or pending:
                more = keys[submitted:submitted + ahead - len(pending)]
                if more:
                    needed, _ = cull(graph, more)
                    pending.extend(running.get(needed, more, sync=False))
                    submitted += len(more)
                    for key in needed:
                        if isinstance(key, tuple) and str(key[0]).endswith("-carried"):
                            last = carried.get(key[0])
                            if last is None or last.key[1] < key[1]:
                                carried[key[0]] = Future(key, running)
                future = pending.popleft()
                pixels = future.result(timeout=timeout)
                del future
                writer.write(pixels)
                del pixels
            writer.finish()
        finally:
            writer.abort()


FileResult = collections.namedtuple("FileResult", ["output", "error"])
FileResult.__doc__ = """What map_files made of one input: output, the path written, and error
None; or output None and error the reason it failed (the tool's message)."""


def _output_name(name, format):
    """The tool's batch output name: the input's file name, with format its extension in place
    of the input's own (or added, when it has none)."""
    if format is None or not name:
        return name
    dot = name.rfind(".")
    stem = name if dot <= 0 else name[:dot]
    return f"{stem}.{format}"


def _run_file(source, output, chain, format_name, threads):
    """One file as the tool's runFile does it: read (max the chain's limit), turned upright by
    its EXIF orientation, the chain applied, saved safely; the failure's message, else None."""
    try:
        image = _tesselane.load(source, max_pixels=chain.limit_pixels, threads=threads)
        if image.orientation != 1:
            image = _tesselane.apply_chain(image, ["auto-orient"], threads=threads)
        result = _tesselane.apply_chain(image, chain, threads=threads)
        _tesselane.save(result, output, format=format_name, threads=threads)
    except (OSError, ValueError, MemoryError, TypeError) as error:
        return str(error)
    return None


def map_files(paths, chain, out_dir, *, client=None, format=None, seed=None, threads=1,
              timeout=None):
    """The tool's batch mode on a Dask cluster: each file of paths read, the chain applied
    (the tool's words; the noise operations seeded with --seed, else seed, else 1, for each
    file), and written into out_dir named as the tool's --out-dir names it, after the input's
    file name, with format ("png", "jpg", ...) its extension when given. One task a file, on
    the client given, else the current one, else an in-process LocalCluster. Each file is
    written safely (a temporary renamed into place), so a task run again after its worker was
    lost leaves no half-written file. timeout: seconds to wait for all files.

    Returns a dict from each path to a FileResult: (output path, None), or (None, the reason)
    for a file that failed, which fails alone: its reading, its steps, its output's extension
    (a format the build does not write), or the task itself (a worker lost too often).

    Raises ValueError for words that are no chain, or two inputs of the same file name, which
    would write the same output.
    """
    _dask()
    distributed = _distributed()
    chain = _chain_of(chain, seed)
    paths = [os.fsdecode(path) for path in paths]
    out_dir = os.fsdecode(out_dir)
    outputs, refusals, names = {}, {}, set()
    for path in paths:
        name = _output_name(os.path.basename(path), format)
        if not name or name in names:
            raise ValueError(f"{path}: another input has the same file name, so both would "
                             f"write {os.path.join(out_dir, name)}")
        names.add(name)
        outputs[path] = os.path.join(out_dir, name)
        try:
            refusals[path] = (None, _format_of(name, None))
        except ValueError as error:
            refusals[path] = (f"{error} (format= chooses one for every output)", None)
    os.makedirs(out_dir, exist_ok=True)
    results = {}
    with _Clients(client) as running:
        futures = {}
        for path in paths:
            refusal, format_name = refusals[path]
            if refusal:
                results[path] = FileResult(None, refusal)
                continue
            futures[path] = running.submit(_run_file, path, outputs[path], chain, format_name,
                                           threads, pure=False)
        distributed.wait(list(futures.values()), timeout=timeout)
        for path, future in futures.items():
            if future.status == "finished":
                error = future.result()
            else:
                error = f"the task failed: {future.exception()!r}"
            results[path] = FileResult(None, error) if error else FileResult(outputs[path], None)
    return {path: results[path] for path in paths}
