"""load, save and encode: a round trip in every format, files and bytes, and the exceptions
for files that cannot be read or written."""

import errno
import io
import os
import pathlib
import signal
import threading
import time

import numpy as np
import pytest

import tesselane
from conftest import random_array
from tesselane import _tesselane

# (format, save options, what comes back exactly: "all" channels, "rgb" with alpha 0, or
# None for lossy formats, which come back close), for a picture with alpha (has_alpha): PNG
# and WebP keep it unless alpha=False.
ROUND_TRIPS = [
    ("bmp", {}, "rgb"),
    ("png", {}, "all"),
    ("png", {"alpha": False}, "rgb"),
    ("png", {"alpha": True}, "all"),
    ("jpeg", {"quality": 95}, None),
    ("webp", {"quality": 95, "alpha": False}, None),
    ("webp", {"lossless": True, "alpha": False}, "rgb"),
    ("webp", {"lossless": True}, "all"),
    ("tiff", {"alpha": False}, "rgb"),
    ("avif", {"quality": 95, "alpha": False}, None),
]


def smooth_picture(width=48, height=32):
    """Gradients, which lossy codecs keep close."""
    y, x = np.mgrid[0:height, 0:width]
    array = np.stack([x * 255 // width, y * 255 // height, (x + y) * 2, x % 7 * 30], axis=-1)
    return tesselane.Image(array.astype(np.uint8))


def same_as_written(loaded, image, exact):
    got, want = np.asarray(loaded).astype(int), np.asarray(image).astype(int)
    assert got.shape == want.shape
    if exact == "all":
        return (got == want).all()
    if exact == "rgb":
        return (got[..., :3] == want[..., :3]).all() and (got[..., 3] == 0).all()
    return np.abs(got[..., :3] - want[..., :3]).mean() < 3 and (got[..., 3] == 0).all()


@pytest.mark.parametrize("name, options, exact", ROUND_TRIPS)
def test_round_trip_through_a_file_and_through_bytes(tmp_path, name, options, exact):
    if name not in tesselane.formats:
        pytest.skip(f"this build has no {name}")
    image = smooth_picture()
    path = tmp_path / f"picture.{name}"
    tesselane.save(image, path, **options)
    from_file = tesselane.load(path)
    assert same_as_written(from_file, image, exact)
    data = tesselane.encode(image, name, **options)
    assert isinstance(data, bytes) and data == path.read_bytes()
    for source in (data, bytearray(data), memoryview(data), np.frombuffer(data, np.uint8)):
        assert (np.asarray(tesselane.load(source)) == np.asarray(from_file)).all()
    assert (np.asarray(tesselane.load(str(path))) == np.asarray(from_file)).all()


# (has_alpha, alpha=, what a PNG carries: "none", "picture" or "opaque").
ALPHA_RULE = [
    (True, None, "picture"),
    (True, True, "picture"),
    (True, False, "none"),
    (False, None, "none"),
    (False, True, "opaque"),  # alpha 0 that means nothing is no transparency
    (False, False, "none"),
]


@pytest.mark.parametrize("has_alpha, alpha, carries", ALPHA_RULE)
def test_alpha_is_written_only_where_it_means_something(has_alpha, alpha, carries):
    if "png" not in tesselane.formats:
        pytest.skip("this build has no png")
    image = smooth_picture()
    image.has_alpha = has_alpha
    loaded = tesselane.load(tesselane.encode(image, "png", alpha=alpha))
    assert loaded.has_alpha == (carries != "none")
    want = {"none": 0, "opaque": 255, "picture": np.asarray(image)[..., 3]}[carries]
    assert (np.asarray(loaded)[..., 3] == want).all()


def test_has_alpha_follows_files_arrays_and_operations(tmp_path):
    rgba = smooth_picture()
    assert rgba.has_alpha
    assert not tesselane.Image(np.zeros((2, 3, 3), np.uint8), alpha=0).has_alpha
    assert not tesselane.Image(4, 3).has_alpha
    assert rgba.copy().has_alpha
    assert tesselane.flop_image(rgba).has_alpha
    assert tesselane.scale_image(rgba, 2, 2).has_alpha
    assert not tesselane.make_patchwork(rgba, 4).has_alpha
    tesselane.negate(rgba)
    assert rgba.has_alpha
    tesselane.make_opaque(rgba)
    assert not rgba.has_alpha
    if "png" in tesselane.formats:
        tesselane.save(smooth_picture(), tmp_path / "a.png")
        assert tesselane.load(tmp_path / "a.png").has_alpha
        tesselane.save(rgba, tmp_path / "b.png")
        assert not tesselane.load(tmp_path / "b.png").has_alpha


def test_the_format_comes_from_the_extension_or_the_word(tmp_path):
    image = tesselane.Image(random_array(5, 4, seed=1))
    tesselane.save(image, tmp_path / "a.BMP")
    tesselane.save(image, tmp_path / "b.picture", format="bmp")
    assert (tmp_path / "a.BMP").read_bytes()[:2] == b"BM"
    assert (tmp_path / "b.picture").read_bytes() == (tmp_path / "a.BMP").read_bytes()
    if "jpeg" in tesselane.formats:
        tesselane.save(image, tmp_path / "c.jpg")
        assert (tmp_path / "c.jpg").read_bytes()[:3] == b"\xff\xd8\xff"


def test_the_resolution_travels_with_the_picture(tmp_path):
    image = tesselane.Image(random_array(5, 4, seed=2))
    image.pixels_per_meter = (2835, 5669)
    tesselane.save(image, tmp_path / "r.bmp")
    assert tesselane.load(tmp_path / "r.bmp").pixels_per_meter == (2835, 5669)


def file_holding(data):
    def make(folder):
        (folder / "file.png").write_bytes(data)
        return folder / "file.png"
    return make


@pytest.mark.parametrize("setup, error, number, words", [
    (lambda d: d / "missing.png", FileNotFoundError, errno.ENOENT, "no such file"),
    (lambda d: d, IsADirectoryError, errno.EISDIR, "is a folder"),
    (file_holding(b""), OSError, None, "^empty file"),
    (file_holding(b"hello"), OSError, None, "^not a picture file"),
])
def test_unreadable_files_raise_os_error_with_the_reason(tmp_path, setup, error, number, words):
    path = setup(tmp_path)
    with pytest.raises(error, match=words) as caught:
        tesselane.load(path)
    assert caught.value.errno == number
    if number is not None:
        assert caught.value.filename == path
    else:
        assert str(caught.value).endswith(f": {path}")


def test_damaged_bytes_raise_os_error():
    if "png" not in tesselane.formats:
        pytest.skip("this build has no png")
    data = tesselane.encode(smooth_picture(), "png")
    with pytest.raises(OSError, match="truncated|corrupt"):
        tesselane.load(data[: len(data) // 2])
    with pytest.raises(OSError, match="not a picture file"):
        tesselane.load(b"%PDF-1.7")


def test_max_pixels_refuses_larger_pictures_before_reading_them():
    data = tesselane.encode(tesselane.Image(40, 30), "bmp")
    assert tesselane.load(data, max_pixels=1200).size == (40, 30)
    with pytest.raises(OSError, match="too large"):
        tesselane.load(data, max_pixels=1199)


@pytest.mark.parametrize("path, error, words", [
    (lambda d: d / "no" / "such" / "x.png", FileNotFoundError, "no such folder"),
    (lambda d: d, IsADirectoryError, "is a folder"),
])
def test_unwritable_files_raise_os_error_and_leave_nothing(tmp_path, path, error, words):
    target = path(tmp_path)
    with pytest.raises(error, match=words) as caught:
        tesselane.save(tesselane.Image(3, 3), target, format="bmp")
    assert caught.value.filename == target
    assert sorted(os.listdir(tmp_path)) == []


@pytest.mark.parametrize("call, error, words", [
    (lambda i, d: tesselane.save(i, d / "x.gif"), ValueError, "unknown format 'gif'"),
    (lambda i, d: tesselane.save(i, d / "noextension"), ValueError, "format="),
    (lambda i, d: tesselane.save(i, d / "x.bmp", alpha=True), ValueError, "no alpha"),
    (lambda i, d: tesselane.save(i, d / "x.bmp", lossless=True), ValueError, "WebP"),
    (lambda i, d: tesselane.encode(i, "bmp", quality=0), ValueError, "1..100"),
    (lambda i, d: tesselane.save(i, str(d / "x\0.bmp")), ValueError, "null"),
    (lambda i, d: tesselane.load(str(d / "x\0.bmp")), ValueError, "null"),
    (lambda i, d: tesselane.load(42), TypeError, "path"),
    (lambda i, d: tesselane.load(b"BM", max_pixels=0), ValueError, "max_pixels"),
])
def test_bad_arguments_raise_value_error(tmp_path, call, error, words):
    with pytest.raises(error, match=words):
        call(tesselane.Image(3, 3), tmp_path)


class Unnamed:
    """A file object with write() alone, as sockets and wrappers may be."""

    def __init__(self):
        self.chunks = []

    def write(self, data):
        self.chunks.append(bytes(data))


@pytest.mark.parametrize("target, format, expected_format", [
    (lambda d: open(d / "picture.bmp", "wb"), None, "bmp"),
    (lambda d: open(d / "picture.bmp", "wb"), "png", "png"),  # format= wins over the name
    (lambda d: io.BytesIO(), "png", "png"),
    (lambda d: Unnamed(), "bmp", "bmp"),
])
def test_save_writes_to_file_objects_and_load_reads_them(tmp_path, target, format,
                                                         expected_format):
    if expected_format not in tesselane.formats:
        pytest.skip(f"this build has no {expected_format}")
    image = tesselane.Image(random_array(5, 4, seed=8))
    file = target(tmp_path)
    tesselane.save(image, file, format=format)
    if isinstance(file, Unnamed):
        data = b"".join(file.chunks)
    elif isinstance(file, io.BytesIO):
        data = file.getvalue()
    else:
        file.close()
        data = (tmp_path / "picture.bmp").read_bytes()
    assert data == tesselane.encode(image, expected_format)
    with open(tmp_path / "again", "wb") as out:
        out.write(data)
    with open(tmp_path / "again", "rb") as source:
        loaded = tesselane.load(source)
    assert (np.asarray(loaded)[..., :3] == np.asarray(image)[..., :3]).all()
    assert (np.asarray(tesselane.load(io.BytesIO(data))) == np.asarray(loaded)).all()


@pytest.mark.parametrize("call, error, words", [
    (lambda d: tesselane.save(tesselane.Image(2, 2), io.BytesIO()), ValueError, "format="),
    (lambda d: tesselane.save(tesselane.Image(2, 2), Unnamed()), ValueError, "format="),
    (lambda d: tesselane.save(tesselane.Image(2, 2), open(d / "t.txt", "w"), format="bmp"),
     TypeError, ""),
    (lambda d: tesselane.load(io.StringIO("BM")), TypeError, "binary mode"),
    (lambda d: tesselane.load(io.BytesIO(b"hello")), OSError, "not a picture file"),
    (lambda d: tesselane.load(open(d / "x.bmp", "wb+")), OSError, "x.bmp"),
])
def test_file_objects_that_cannot_serve_raise(tmp_path, call, error, words):
    with pytest.raises(error, match=words):
        call(tmp_path)


def test_paths_may_be_any_path_like(tmp_path):
    image = tesselane.Image(random_array(4, 4, seed=3))
    name = "p\u00efcture \u20ac.bmp"
    tesselane.save(image, pathlib.PurePath(tmp_path / name))
    tesselane.save(image, str(tmp_path / "second.bmp"))
    assert (tmp_path / name).read_bytes() == (tmp_path / "second.bmp").read_bytes()
    assert tesselane.load(os.fsencode(tmp_path / name).decode("utf-8")).size == (4, 4)


def test_files_and_crops_take_threads(tmp_path):
    image = tesselane.Image(random_array(300, 200, seed=4))
    data = tesselane.encode(image, "bmp", threads=3)
    assert data == tesselane.encode(image, "bmp")
    tesselane.save(image, tmp_path / "t.bmp", threads=0)
    assert (tmp_path / "t.bmp").read_bytes() == data
    loaded = tesselane.load(tmp_path / "t.bmp", threads=2)
    assert (np.asarray(loaded) == np.asarray(tesselane.load(data, threads=0))).all()
    assert (np.asarray(image.crop(5, 6, 200, 100, threads=2)) ==
            np.asarray(image)[6:106, 5:205]).all()
    if "png" in tesselane.formats:  # large enough for several segments of rows
        large = smooth_picture(1200, 900)
        assert tesselane.encode(large, "png", threads=3) == tesselane.encode(large, "png")


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith(".tesselane-")]


def interrupt_main_thread():
    """What Ctrl-C does to a program busy in its main thread."""
    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)


@pytest.fixture
def named_temporaries():
    """Saves take a named temporary from the start, as on file systems without O_TMPFILE."""
    _tesselane._allow_nameless_files(False)
    yield
    _tesselane._allow_nameless_files(True)


def test_ctrl_c_during_a_save_raises_keyboard_interrupt_alone(tmp_path, named_temporaries):
    picture = tesselane.Image(3000, 2000)
    complete = tesselane.encode(picture, "bmp")
    target = tmp_path / "big.bmp"
    target.write_bytes(b"earlier")
    saving = threading.Event()

    def interrupt_once_the_temporary_is_there():
        while saving.is_set() and not temporaries(tmp_path):
            time.sleep(0.0002)
        interrupt_main_thread()

    sender = threading.Thread(target=interrupt_once_the_temporary_is_there)
    caught = None
    try:
        saving.set()
        sender.start()
        tesselane.save(picture, target)
        # When the save was done first the interrupt comes here: the thread sends it before it
        # ends, and the loop checks for it between instructions.
        saving.clear()
        sender.join()
        for _ in range(1000):
            pass
    except KeyboardInterrupt as interrupt:
        caught = interrupt
    saving.clear()
    sender.join()
    assert caught is not None and caught.__context__ is None
    assert target.read_bytes() in (b"earlier", complete)
    assert temporaries(tmp_path) == []


def test_a_save_that_fails_under_ctrl_c_raises_keyboard_interrupt_not_its_error(tmp_path):
    # A FIFO whose reader, once the save is writing, gets the interrupt sent and goes away:
    # the save fails (a broken pipe) with the interrupt pending.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)

    def read_then_leave():
        reader = os.open(fifo, os.O_RDONLY)
        interrupt_main_thread()
        os.close(reader)

    sender = threading.Thread(target=read_then_leave)
    sender.start()
    raised = []
    try:
        try:
            tesselane.save(tesselane.Image(300, 300), fifo, format="bmp")
        except OSError as error:
            raised.append(error)  # the interrupt comes here, after the save's own error
    except KeyboardInterrupt as interrupt:
        raised.append(interrupt)
    sender.join()
    assert [type(error) for error in raised] == [KeyboardInterrupt]
    assert raised[0].__context__ is None
