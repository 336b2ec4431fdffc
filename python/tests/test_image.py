"""tesselane.Image: pixels as a numpy array without a copy, and pictures from arrays."""

import copy
import gc

import numpy as np
import pytest

import tesselane
from conftest import random_array, random_image


def test_blank_picture_is_transparent_white():
    image = tesselane.Image(3, 2)
    assert (image.width, image.height, image.size) == (3, 2, (3, 2))
    assert np.asarray(image).shape == (2, 3, 4)
    assert (np.asarray(image) == [255, 255, 255, 0]).all()
    assert image.sample_mode == tesselane.SampleMode.NEAREST


@pytest.mark.parametrize("view", [np.asarray, lambda image: image.array,
                                  lambda image: np.frombuffer(image, np.uint8).reshape(
                                      image.height, image.width, 4)])
def test_writes_through_a_view_reach_the_picture(view):
    image = tesselane.Image(4, 3)
    pixels = view(image)
    assert pixels.flags.writeable and pixels.dtype == np.uint8
    pixels[2, 1] = (10, 20, 30, 40)  # row 2, column 1
    assert image.sample(1, 2) == (10, 20, 30, 40)
    # And the library's writes show through the view, which is the picture's own memory.
    tesselane.make_opaque(image)
    assert pixels[2, 1, 3] == 255 and (pixels[..., 3] == 255).all()


def test_a_view_keeps_the_picture_alive():
    image = random_image(50, 40, seed=1)
    expected = np.array(image)  # a copy
    view = image.array
    assert view.base is image
    del image
    gc.collect()
    for _ in range(20):  # memory that a freed picture would give back gets reused
        tesselane.Image(50, 40)
    assert (view == expected).all()
    view[0, 0] = 7
    assert (view[0, 0] == 7).all()


def test_pictures_are_made_from_arrays_by_one_copy():
    array = random_array(7, 5, seed=2)
    image = tesselane.Image(array)
    assert image.size == (7, 5)
    assert (np.asarray(image) == array).all()
    array[0, 0] = 0  # a copy: the picture keeps its pixels
    assert (np.asarray(image) == random_array(7, 5, seed=2)).all()


@pytest.mark.parametrize("layout", [
    lambda a: a[::-1],                 # rows reversed (negative stride)
    lambda a: a[:, ::2],               # every other column
    lambda a: a[:, :, ::-1],           # channels reversed
    lambda a: np.asfortranarray(a),    # column-major
    lambda a: a.transpose(1, 0, 2),    # a picture on its side
])
def test_any_layout_of_an_array_is_taken(layout):
    array = layout(random_array(9, 6, seed=3))
    image = tesselane.Image(array)
    assert (np.asarray(image) == array).all()


def test_rgb_arrays_take_an_explicit_alpha():
    rgb = random_array(5, 4, seed=4)[..., :3]
    image = tesselane.Image(rgb, alpha=200)
    assert (np.asarray(image)[..., :3] == rgb).all()
    assert (np.asarray(image)[..., 3] == 200).all()
    strided = tesselane.Image(random_array(5, 4, seed=4)[:, ::-1, :3], alpha=0)
    assert (np.asarray(strided)[..., :3] == rgb[:, ::-1]).all()


@pytest.mark.parametrize("array, alpha, words", [
    (np.zeros((4, 5, 1), np.uint8), 0, "shape"),
    (np.zeros((4, 5, 5), np.uint8), None, "shape"),
    (np.zeros((2, 4, 5, 4), np.uint8), None, "shape"),
    (np.zeros((4, 5, 3), np.uint8), None, "alpha="),
    (np.zeros((4, 5), np.uint16), None, "alpha="),
    (np.zeros((4, 5, 3), np.uint8), 256, "0..255"),
    (np.zeros((4, 5, 3), np.uint8), -1, "0..255"),
    (np.zeros((4, 5, 4), np.uint8), 255, "its own"),
    (np.zeros((4, 5, 2), np.uint8), 255, "its own"),
    (np.zeros((0, 5, 4), np.uint8), None, "no pixels"),
])
def test_arrays_that_are_no_picture_are_refused(array, alpha, words):
    with pytest.raises(ValueError, match=words):
        tesselane.Image(array, alpha=alpha)


@pytest.mark.parametrize("array, words", [
    (np.zeros((4, 5, 4), np.float64), "not of float64"),
    (np.zeros((4, 5, 4), np.float32), "not of float32"),
    (np.zeros((4, 5, 4), np.int16), "not of int16"),
    (np.zeros((4, 5, 4), np.uint32), "not of uint32"),
    (np.zeros((4, 5, 4), bool), "not of bool"),
    ([["a", "b"], ["c", "d"]], "not of str"),
    ([[1, 2], [3]], "not of list"),
    (np.array([[object()] * 3] * 2), "not of object"),
    (None, "not of object"),
    (np.full((300, 300, 4), 0.5), "not of float64"),
])
def test_samples_of_another_type_raise_a_short_type_error(array, words):
    with pytest.raises(TypeError, match=words) as caught:
        tesselane.Image(array, alpha=0)
    assert len(str(caught.value)) < 100  # names the type, never prints the array


# (array, alpha=, the RGBA the picture holds, has_alpha)
_16 = np.array([[0, 128, 129, 257, 32767, 32768, 65535]], np.uint16)
_16_AS_8 = [0, 0, 1, 1, 127, 128, 255]  # (v * 255 + 32767) // 65535


@pytest.mark.parametrize("array, alpha, rgba, has_alpha", [
    (np.array([[7, 200]], np.uint8), 0, [[[7, 7, 7, 0], [200, 200, 200, 0]]], False),
    (np.array([[7, 200]], np.uint8), 255, [[[7, 7, 7, 255], [200, 200, 200, 255]]], True),
    (np.array([[[7, 9], [200, 0]]], np.uint8), None, [[[7, 7, 7, 9], [200, 200, 200, 0]]], True),
    (np.array([[[1, 2, 3]]], np.uint8), 0, [[[1, 2, 3, 0]]], False),
    (np.array([[[1, 2, 3, 4]]], np.uint8), None, [[[1, 2, 3, 4]]], True),
    (_16, 0, [[[v, v, v, 0] for v in _16_AS_8]], False),
    (_16.astype(">u2"), 0, [[[v, v, v, 0] for v in _16_AS_8]], False),
    (np.dstack([_16, _16[:, ::-1], _16, _16[:, ::-1]]), None,
     [[[a, b, a, b] for a, b in zip(_16_AS_8, _16_AS_8[::-1])]], True),
    ([[[1, 2, 3, 4]]], None, None, None),  # nested lists of ints: numpy's int64, refused
])
def test_grey_and_16_bit_arrays_become_rgba(array, alpha, rgba, has_alpha):
    if rgba is None:
        with pytest.raises(TypeError, match="int64"):
            tesselane.Image(array, alpha=alpha)
        return
    image = tesselane.Image(array, alpha=alpha)
    assert np.asarray(image).tolist() == rgba
    assert image.has_alpha is has_alpha


def test_a_16_bit_grey_array_matches_a_16_bit_png(tmp_path):
    pil = pytest.importorskip("PIL.Image")
    if "png" not in tesselane.formats:
        pytest.skip("this build has no PNG")
    values = np.arange(0, 65536, 61, dtype=np.uint16).reshape(1, -1)
    pil.frombytes("I;16", (values.shape[1], 1), values.tobytes()).save(tmp_path / "grey16.png")
    loaded = tesselane.load(tmp_path / "grey16.png")
    assert np.array_equal(np.asarray(tesselane.Image(values, alpha=0)), np.asarray(loaded))


@pytest.mark.parametrize("width, height, words", [
    (0, 5, "no pixels"),
    (-3, 5, "no pixels"),
    (65536, 32768, "passes"),
    (2**31, 1, "32-bit"),
])
def test_blank_sizes_the_library_cannot_build_are_refused(width, height, words):
    with pytest.raises(ValueError, match=words):
        tesselane.Image(width, height)


def test_a_picture_too_large_for_memory_raises_memory_error():
    pytest.importorskip("resource")
    import subprocess
    import sys
    # In a child whose address space is held small, so that nothing else of the tests suffers.
    code = ("import resource; resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30)); "
            "import tesselane\n"
            "try:\n    tesselane.Image(40000, 40000)\n"
            "except MemoryError as e:\n    print('MemoryError', e)\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.stdout.startswith("MemoryError not enough memory for a 40000x40000 picture"), run


def test_copies_are_independent_pictures():
    image = random_image(6, 4, seed=5)
    image.sample_mode = tesselane.SampleMode.BILINEAR
    image.icc_profile = b"profile"
    image.xmp = "<xmp/>"
    for duplicate in (image.copy(), copy.copy(image), copy.deepcopy(image)):
        assert (np.asarray(duplicate) == np.asarray(image)).all()
        assert duplicate.sample_mode == tesselane.SampleMode.NEAREST
        assert (duplicate.has_alpha, duplicate.icc_profile, duplicate.xmp) == (
            True, b"profile", "<xmp/>")
        np.asarray(duplicate)[:] = 0
        assert np.asarray(image).any()


def test_crop_copies_the_region_and_refuses_what_lies_outside():
    image = random_image(8, 6, seed=6)
    part = image.crop(2, 1, 5, 3)
    assert (np.asarray(part) == np.asarray(image)[1:4, 2:7]).all()
    for region, words in [((4, 0, 5, 1), "passes the picture's 8x6"),
                          ((0, 0, 0, 3), "empty"),
                          ((-1, 0, 2, 2), ""),
                          ((2**31, 0, 1, 1), "32-bit")]:
        with pytest.raises(ValueError, match=words):
            image.crop(*region)


def test_sample_reads_between_pixels_in_the_picture_s_mode():
    image = tesselane.Image(np.array([[[0, 0, 0, 255], [200, 100, 50, 255]]], np.uint8))
    assert image.sample(1.7, 0) == (200, 100, 50, 255)
    image.sample_mode = tesselane.SampleMode.BILINEAR
    assert image.sample(0.5, 0) == (100, 50, 25, 255)
    assert image.sample(-1, 0) == (255, 255, 255, 255)
    with pytest.raises(TypeError):
        image.sample_mode = 1


def test_metadata_is_empty_until_set():
    image = tesselane.Image(2, 2)
    assert (image.has_alpha, image.icc_profile, image.exif, image.xmp, image.orientation) == (
        False, b"", b"", "", 1)
    image.icc_profile = bytearray(b"abc")
    image.xmp = "\u00e9"
    image.has_alpha = True
    assert (image.icc_profile, image.xmp, image.has_alpha) == (b"abc", "\u00e9", True)
    with pytest.raises(TypeError):
        image.icc_profile = "text"


def test_resolution_is_kept_and_set():
    image = tesselane.Image(2, 2)
    assert image.pixels_per_meter == (3780, 3780)
    image.pixels_per_meter = (2835, 5670)
    assert image.pixels_per_meter == (2835, 5670)
