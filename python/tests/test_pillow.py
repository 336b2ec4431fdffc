"""Pictures to and from Pillow, and pictures that cross processes by pickle."""

import io
import multiprocessing
import pickle

import numpy as np
import pytest

import tesselane
from conftest import random_array

PIL = pytest.importorskip("PIL.Image")

# A little-endian EXIF block whose first directory holds one entry, Orientation 6.
EXIF_ORIENTATION_6 = (b"II*\x00" b"\x08\x00\x00\x00"      # header, first directory at 8
                      b"\x01\x00"                          # one entry
                      b"\x12\x01\x03\x00\x01\x00\x00\x00"  # Orientation, SHORT, count 1
                      b"\x06\x00\x00\x00"                  # value 6
                      b"\x00\x00\x00\x00")                 # no next directory


def rgb_array(width=7, height=5, seed=1):
    return random_array(width, height, seed)[..., :3].copy()


# (Pillow mode, how the Pillow picture is made, the RGBA the picture must hold, has_alpha).
def _grey16():
    values = np.array([[0, 1, 128, 32767, 32768, 65534, 65535]], np.uint16)
    return values, (values.astype(np.uint32) * 255 + 32767) // 65535


FROM_PIL = [
    ("RGB", lambda: PIL.fromarray(rgb_array()),
     lambda: np.dstack([rgb_array(), np.zeros((5, 7), np.uint8)]), False),
    ("RGBA", lambda: PIL.fromarray(random_array(7, 5, 2)), lambda: random_array(7, 5, 2), True),
    ("L", lambda: PIL.fromarray(rgb_array()[..., 0]),
     lambda: np.dstack([rgb_array()[..., 0]] * 3 + [np.zeros((5, 7), np.uint8)]), False),
    ("LA", lambda: PIL.fromarray(random_array(7, 5, 3)[..., :3:2].copy(), "LA"),
     lambda: random_array(7, 5, 3)[..., [0, 0, 0, 2]], True),
    ("I;16", lambda: PIL.frombytes("I;16", (7, 1), _grey16()[0].tobytes()),
     lambda: np.dstack([_grey16()[1].astype(np.uint8)] * 3 + [np.zeros((1, 7), np.uint8)]),
     False),
    ("P", lambda: PIL.fromarray(rgb_array()).quantize(8),
     lambda: np.dstack([np.asarray(PIL.fromarray(rgb_array()).quantize(8).convert("RGB")),
                        np.zeros((5, 7), np.uint8)]), False),
]


@pytest.mark.parametrize("mode, make, expected, has_alpha", FROM_PIL,
                         ids=[case[0] for case in FROM_PIL])
def test_from_pil_takes_each_mode(mode, make, expected, has_alpha):
    picture = make()
    assert picture.mode == mode
    image = tesselane.Image.from_pil(picture)
    assert np.array_equal(np.asarray(image), expected())
    assert image.has_alpha is has_alpha


def test_a_palette_with_a_transparent_entry_brings_alpha():
    picture = PIL.fromarray(np.array([[0, 1, 2]], np.uint8), "P")
    picture.putpalette([10, 20, 30, 40, 50, 60, 70, 80, 90])
    picture.info["transparency"] = 1
    image = tesselane.Image.from_pil(picture)
    assert image.has_alpha
    assert np.asarray(image).tolist() == [[[10, 20, 30, 255], [40, 50, 60, 0], [70, 80, 90, 255]]]


@pytest.mark.parametrize("picture, error, words", [
    (lambda: PIL.new("CMYK", (2, 2)), ValueError, "convert"),
    (lambda: PIL.new("F", (2, 2)), ValueError, "not F"),
    (lambda: np.zeros((2, 2, 4), np.uint8), TypeError, "PIL.Image.Image"),
])
def test_from_pil_refuses_what_it_cannot_take(picture, error, words):
    with pytest.raises(error, match=words):
        tesselane.Image.from_pil(picture())


@pytest.mark.parametrize("has_alpha, mode", [(False, "RGB"), (True, "RGBA")])
def test_to_pil_shows_alpha_only_where_it_means_something(has_alpha, mode):
    image = tesselane.Image(random_array(6, 4, seed=5))
    image.has_alpha = has_alpha
    picture = image.to_pil()
    assert picture.mode == mode and picture.size == (6, 4)
    channels = 4 if has_alpha else 3
    assert np.array_equal(np.asarray(picture), np.asarray(image)[..., :channels])
    # And back: the same pixels (alpha 0 where the picture had none to show).
    again = tesselane.Image.from_pil(picture)
    assert again.has_alpha is has_alpha
    want = np.asarray(image).copy()
    if not has_alpha:
        want[..., 3] = 0
    assert np.array_equal(np.asarray(again), want)


def test_rgba_to_pil_shares_the_picture_memory_until_pillow_writes():
    image = tesselane.Image(random_array(5, 3, seed=6))
    picture = image.to_pil()
    np.asarray(image)[0, 0] = (1, 2, 3, 4)
    assert picture.getpixel((0, 0)) == (1, 2, 3, 4)
    picture.putpixel((1, 0), (9, 9, 9, 9))  # Pillow copies first: the picture is untouched
    assert tuple(np.asarray(image)[0, 1]) != (9, 9, 9, 9)
    del image
    assert picture.getpixel((0, 0)) == (1, 2, 3, 4)


def test_metadata_crosses_to_pillow_and_back():
    image = tesselane.Image(rgb_array(), alpha=0)
    image.icc_profile = b"an ICC profile"
    image.exif = b"Exif\x00\x00" + EXIF_ORIENTATION_6
    image.xmp = "<x:xmpmeta/>"
    image.pixels_per_meter = (11811, 5906)  # 300 and 150 dpi
    assert image.exif == EXIF_ORIENTATION_6 and image.orientation == 6
    picture = image.to_pil()
    assert picture.info["icc_profile"] == b"an ICC profile"
    assert picture.info["exif"] == b"Exif\x00\x00" + EXIF_ORIENTATION_6
    assert picture.getexif()[0x0112] == 6
    assert [round(d) for d in picture.info["dpi"]] == [300, 150]
    again = tesselane.Image.from_pil(picture)
    assert (again.icc_profile, again.exif, again.xmp, again.orientation) == (
        b"an ICC profile", EXIF_ORIENTATION_6, "<x:xmpmeta/>", 6)
    assert again.pixels_per_meter == (11811, 5906)


def test_metadata_of_a_jpeg_pillow_wrote_is_taken():
    out = io.BytesIO()
    PIL.fromarray(rgb_array(16, 16)).save(out, "JPEG", icc_profile=b"profile bytes",
                                         exif=b"Exif\x00\x00" + EXIF_ORIENTATION_6, dpi=(72, 72))
    image = tesselane.Image.from_pil(PIL.open(io.BytesIO(out.getvalue())))
    assert image.icc_profile == b"profile bytes"
    assert image.exif == EXIF_ORIENTATION_6 and image.orientation == 6
    assert image.pixels_per_meter == (2835, 2835)


@pytest.mark.parametrize("value, error", [(0, ValueError), (9, ValueError), ("6", TypeError)])
def test_orientation_outside_1_to_8_is_refused(value, error):
    image = tesselane.Image(2, 2)
    with pytest.raises(error):
        image.orientation = value
    assert image.orientation == 1


def test_setting_orientation_rewrites_the_one_in_exif():
    image = tesselane.Image(2, 2)
    image.exif = EXIF_ORIENTATION_6
    image.orientation = 3
    assert image.exif[18] == 3 and image.exif == EXIF_ORIENTATION_6[:18] + b"\x03" + \
        EXIF_ORIENTATION_6[19:]


@pytest.mark.skipif("jpeg" not in tesselane.formats, reason="this build has no JPEG")
def test_a_jpeg_picture_is_never_invisible_through_to_pil(tmp_path):
    # The raw view holds alpha 0 (the rule for files without alpha): Pillow's fromarray of it
    # is fully transparent; to_pil gives RGB, which shows.
    tesselane.save(tesselane.Image(rgb_array(16, 16), alpha=0), tmp_path / "x.jpg")
    image = tesselane.load(tmp_path / "x.jpg")
    assert not image.has_alpha
    raw = PIL.fromarray(np.asarray(image))
    assert raw.mode == "RGBA" and raw.getextrema()[3] == (0, 0)
    shown = image.to_pil()
    assert shown.mode == "RGB"
    assert np.array_equal(np.asarray(shown), np.asarray(image)[..., :3])


def described(image):
    return (image.size, np.asarray(image).tobytes(), int(image.sample_mode), image.has_alpha,
            image.pixels_per_meter, image.icc_profile, image.exif, image.xmp, image.orientation)


def rich_picture(seed):
    image = tesselane.Image(random_array(9, 4, seed))
    image.sample_mode = tesselane.SampleMode.BILINEAR
    image.has_alpha = seed % 2 == 0
    image.pixels_per_meter = (2835, 5670)
    image.icc_profile = bytes(range(seed, seed + 40))
    image.exif = EXIF_ORIENTATION_6
    image.xmp = f"<xmp seed='{seed}'/>"
    return image


def test_pickle_keeps_everything_a_picture_holds():
    image = rich_picture(3)
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(image, protocol))
        assert described(again) == described(image)
        np.asarray(again)[:] = 0  # its own pixels
        assert np.asarray(image).any()


def test_protocol_5_passes_the_pixels_out_of_band():
    image = rich_picture(4)
    buffers = []
    data = pickle.dumps(image, protocol=5, buffer_callback=buffers.append)
    assert len(buffers) == 1 and len(data) < 1000  # the pixels went beside the pickle
    view = buffers[0].raw()
    assert view.nbytes == 9 * 4 * 4
    np.asarray(image)[0, 0] = (1, 2, 3, 4)  # the buffer is the picture's own memory
    assert bytes(view[:4]) == b"\x01\x02\x03\x04"
    again = pickle.loads(data, buffers=buffers)
    assert described(again) == described(image)


@pytest.mark.parametrize("state", [
    (2, 1, 1, b"\x00" * 4, 0, False, 1, 1, b"", b"", "", 1),
    (1, 2, 2, b"\x00" * 4, 0, False, 1, 1, b"", b"", "", 1),
    (1, 0, 1, b"", 0, False, 1, 1, b"", b"", "", 1),
    (1,),
])
def test_a_pickle_that_is_no_picture_is_refused(state):
    image = tesselane.Image.__new__(tesselane.Image)
    with pytest.raises(ValueError):
        image.__setstate__(state)


def darkened(image):
    """In a worker process: the picture after negate, and what it was given."""
    given = described(image)
    tesselane.negate(image)
    return given, image


def test_pictures_cross_a_process_pool():
    images = [rich_picture(seed) for seed in (1, 2, 3)]
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        results = pool.map(darkened, images)
    for image, (given, result) in zip(images, results):
        assert given == described(image)
        want = np.asarray(image).copy()
        want[..., :3] = 255 - want[..., :3]
        assert np.array_equal(np.asarray(result), want)
        assert described(result)[2:] == described(image)[2:]


# (operation, whether its result keeps alpha that means something: the registry's row, as the
# tool's chain reads it)
ALPHA_AFTER = [
    (lambda im: tesselane.negate(im), True),
    (lambda im: tesselane.make_opaque(im), False),
    (lambda im: tesselane.make_patchwork(im, 3), False),
    (lambda im: tesselane.flop_image(im), True),
    (lambda im: tesselane.isolate_channel(im, tesselane.Channel.ALPHA), True),
    (lambda im: tesselane.isolate_channel(im, tesselane.Channel.RED), False),
]


@pytest.mark.parametrize("operation, keeps", ALPHA_AFTER)
@pytest.mark.parametrize("had_alpha", [False, True])
def test_operations_carry_alpha_and_metadata_as_the_tool_does(operation, keeps, had_alpha):
    image = rich_picture(2)
    image.has_alpha = had_alpha
    result = operation(image)
    made = result if result is not None else image
    assert made.has_alpha is (had_alpha and keeps)
    assert (made.icc_profile, made.exif, made.xmp, made.pixels_per_meter) == (
        image.icc_profile, image.exif, image.xmp, image.pixels_per_meter)
