"""Every operation gives the C++ library's bytes, in place or as a new picture, and refuses
what the library refuses with the exception its reason stands for."""

import numpy as np
import pytest

import tesselane as t
from conftest import random_array, random_image

# (Python call, the oracle's operation and arguments). In-place calls return None and the
# picture is compared; the others return the new picture.
CASES = [
    (lambda im: t.make_patchwork(im), ["patchwork"]),
    (lambda im: t.make_patchwork(im, 3), ["patchwork", "--tile", 3]),
    (lambda im: t.make_patchwork(im, 4, t.PatchworkRows.COVER), ["patchwork", "--tile", 4, "--cover"]),
    (lambda im: t.make_patchwork(im, -5), ["patchwork", "--tile", -5]),
    (lambda im: t.scale_brightness(im, 0.7), ["brightness", 0.7]),
    (lambda im: t.scale_brightness(im, float("nan")), ["brightness", "nan"]),
    (lambda im: t.adjust_contrast(im, 1.6), ["contrast", 1.6]),
    (lambda im: t.adjust_contrast(im, -1e300), ["contrast", -1e300]),
    (lambda im: t.adjust_saturation(im, 2.5), ["saturation", 2.5]),
    (lambda im: t.make_opaque(im), ["opaque"]),
    (lambda im: t.isolate_channel(im, t.Channel.GREEN), ["channel", 1]),
    (lambda im: t.isolate_channel(im, 3), ["channel", 3]),
    (lambda im: t.isolate_channel(im, 2**40), ["channel", 2**31 - 1]),
    (lambda im: t.posterize(im, 3), ["posterize", 3]),
    (lambda im: t.posterize(im, -(2**40)), ["posterize", -(2**31)]),
    (lambda im: t.ordered_dither(im, 2), ["dither-ordered", 2]),
    (lambda im: t.error_diffusion_dither(im, 1), ["dither-diffusion", 1]),
    (lambda im: t.signed_error_diffusion_dither(im, 2), ["dither-diffusion", 2, "--signed"]),
    (lambda im: t.convolve_kernel(im, t.KernelKind.BOX_2X2), ["blur", 2]),
    (lambda im: t.convolve_kernel(im, 9), ["blur", 9]),
    (lambda im: t.sharpen(im, t.KernelKind.BINOMIAL_3X3), ["sharpen", 3]),
    (lambda im: t.laplacian_edges(im), ["edges"]),
    (lambda im: t.convolve_at(im, 1, 0, t.kernel_for_kind(4)), ["convolve-at", 1, 0, 4]),
    (lambda im: t.scale_image(im, 1.7, 0.6), ["scale", 1.7, 0.6]),
    (lambda im: t.resize(im, "50%"), ["resize", "50%"]),
    (lambda im: t.resize(im, "7x5!", t.ResizeFilter.BOX), ["resize", "7x5!", "--filter", "box"]),
    (lambda im: t.resize(im, "230%", filter=t.ResizeFilter.TRIANGLE),
     ["resize", "230%", "--filter", "triangle"]),
    (lambda im: t.resize(im, "3x", filter=t.ResizeFilter.SAMPLE),
     ["resize", "3x", "--filter", "sample"]),
    (lambda im: t.rotate_image(im, 30), ["rotate", 30]),
    (lambda im: t.rotate_image(im, -117.5), ["rotate", -117.5]),
    (lambda im: t.trim_white(im), ["trim"]),
    (lambda im: t.warp_image(im, t.WarpKind.SINE_WAVE), ["warp", 0]),
    (lambda im: t.warp_image(im, t.WarpKind.POLAR_SQUARE), ["warp", 1]),
    (lambda im: t.warp_image(im, t.WarpKind.POLAR_SAME_SIZE), ["warp", 2]),
    (lambda im: t.turn_image(im, 90), ["turn", 90]),
    (lambda im: t.turn_image(im, -90), ["turn", 270]),
    (lambda im: t.turn_image(im, 540), ["turn", 180]),
    (lambda im: t.flip_image(im), ["flip"]),
    (lambda im: t.flop_image(im), ["flop"]),
    (lambda im: im.crop(1, 2, 3, 2), ["crop", 1, 2, 3, 2]),
]

# Awkward sizes: one pixel, one row, one column, odd, taller than wide.
SIZES = [(1, 1), (9, 1), (1, 6), (13, 7), (6, 17)]


def framed(width, height, seed):
    """A random picture inside a two-pixel frame of opaque white, for trim to cut."""
    array = random_array(width + 4, height + 4, seed)
    array[:2] = array[-2:] = array[:, :2] = array[:, -2:] = 255
    return t.Image(array)


@pytest.mark.parametrize("call, operation", CASES,
                         ids=lambda v: " ".join(map(str, v)) if isinstance(v, list) else None)
@pytest.mark.parametrize("width, height", SIZES)
def test_every_operation_gives_the_library_s_bytes(oracle, call, operation, width, height):
    image = framed(width, height, seed=width * 31 + height)
    before = np.array(image)
    view = np.asarray(image)
    result = call(image)
    expected = oracle(t.Image(before), *operation)
    if result is None:
        assert (view == expected).all()  # in place, in the picture's own memory
    else:
        assert isinstance(result, t.Image) and result.sample_mode == t.SampleMode.NEAREST
        assert (np.asarray(image) == before).all()  # the source is unchanged
        assert np.asarray(result).shape == expected.shape
        assert (np.asarray(result) == expected).all()


@pytest.mark.parametrize("mode", list(t.SampleMode.__members__.values()))
@pytest.mark.parametrize("call, operation", [
    (lambda im: t.scale_image(im, 2.3, 1.4), ["scale", 2.3, 1.4]),
    (lambda im: t.rotate_image(im, 21), ["rotate", 21]),
    (lambda im: t.resize(im, "160%x70%", filter=t.ResizeFilter.SAMPLE),
     ["resize", "160%x70%", "--filter", "sample"]),
    (lambda im: t.warp_image(im, t.WarpKind.POLAR_SAME_SIZE), ["warp", 2]),
])
def test_geometry_reads_in_the_source_s_sample_mode(oracle, call, operation, mode):
    image = random_image(11, 8, seed=7)
    image.sample_mode = mode
    assert (np.asarray(call(image)) == oracle(image, *operation, mode=mode)).all()


@pytest.mark.parametrize("call, operation", [
    (lambda im: t.add_noise(im, 0.5), ["noise", 0.5]),
    (lambda im: t.posterize_with_noise(im, 2), ["posterize-noise", 2]),
])
def test_noise_is_the_library_s_for_the_same_seed(oracle, call, operation):
    image = random_image(10, 7, seed=8)
    expected = oracle(image, *operation, seed=42)
    t.seed(42)
    call(image)
    assert (np.asarray(image) == expected).all()


@pytest.mark.parametrize("call, operation", [
    (lambda im, r: t.add_noise(im, 0.5, random=r), ["noise", 0.5]),
    (lambda im, r: t.posterize_with_noise(im, 2, random=r), ["posterize-noise", 2]),
])
def test_a_random_of_the_caller_s_draws_as_the_seed_does(oracle, call, operation):
    # Random(n) gives the noise seed(n) gives, and leaves the module's generator alone.
    image = random_image(10, 7, seed=8)
    expected = oracle(image, *operation, seed=42)
    t.seed(5)
    first = t.random_pixel()
    t.seed(5)
    call(image, t.Random(42))
    assert (np.asarray(image) == expected).all()
    assert t.random_pixel() == first


def test_random_follows_the_sequence_of_the_c_library_s_rand():
    random = t.Random(1)
    assert [random.next() for _ in range(3)] == [1804289383, 846930886, 1681692777]
    random.reseed(0)  # 0 counts as 1
    assert random.next() == 1804289383
    random.reseed(3)
    t.seed(3)
    assert random.pixel() == t.random_pixel()


def test_sizes_are_told_before_the_work():
    image = t.Image(10, 7)
    assert t.scaled_size(image, 0.55, 3) == (5, 21)
    assert t.scaled_size(image, 0, float("inf")) == (0, 2**31)
    assert t.warped_size(image, t.WarpKind.POLAR_SQUARE) == (15, 15)
    assert t.warped_size(image, t.WarpKind.SINE_WAVE) == (10, 7)


@pytest.mark.parametrize("call, error, words", [
    (lambda im: t.scale_image(im, 0, 1), ValueError, "below 1 pixel"),
    (lambda im: t.scale_image(im, float("nan"), 1), ValueError, "below 1 pixel"),
    (lambda im: t.scale_image(im, 1e6, 1e6), ValueError, "passes"),
    (lambda im: t.turn_image(im, 45), ValueError, "90, 180 or 270"),
    (lambda im: t.trim_white(t.Image(np.full((3, 4, 4), 255, np.uint8))), ValueError, ""),
    (lambda im: t.rotate_image(t.Image(np.full((3, 4, 4), 255, np.uint8)), 10), ValueError,
     ""),
    (lambda im: t.make_patchwork(im, "20"), TypeError, ""),
    (lambda im: t.resize(im, "640x480^"), ValueError, "must be a size"),
    (lambda im: t.resize(im, 50), TypeError, "geometry must be a str"),
    (lambda im: t.resize(im, "50%", filter=2), TypeError, "ResizeFilter"),
    (lambda im: t.resize(im, "70000x70000!"), ValueError, "passes"),
    (lambda im: t.warp_image(im, 1), TypeError, ""),
    (lambda im: t.scale_brightness(None, 1), TypeError, ""),
])
def test_refusals_raise_the_exception_their_reason_stands_for(call, error, words):
    image = random_image(4, 3, seed=9)
    with pytest.raises(error, match=words):
        call(image)


def test_resize_to_the_same_size_gives_a_copy():
    image = random_image(6, 4, seed=3)
    same = t.resize(image, "6x4")
    assert same is not image and (np.asarray(same) == np.asarray(image)).all()
    np.asarray(same)[0, 0] = (1, 2, 3, 4)
    assert (np.asarray(image)[0, 0] != (1, 2, 3, 4)).any()


def test_pixel_arithmetic_on_tuples():
    assert t.scale_channel(101, 0.5) == 51
    assert t.clamp_to_byte(254.99998) == 254 and t.clamp_to_byte(float("nan")) == 0
    assert t.lerp_channel(0, 100, 1.5) == 150
    assert t.scale_pixel((10, 20, 30, 255), 0.5) == (5, 10, 15, 128)
    assert t.add_pixels((200, 1, 2, 3), [100, 1, 2, 3]) == (255, 2, 4, 6)
    assert t.subtract_pixels((5, 5, 5, 5), (10, 0, 5, 1)) == (0, 5, 0, 4)
    assert t.multiply_pixels((2, 16, 3, 1), (100, 16, 3, 255)) == (200, 255, 9, 255)
    assert t.lerp_pixel((0, 0, 0, 0), (255, 255, 255, 255), 0.5) == (128,) * 4
    assert t.luma((255, 255, 255, 0)) == 254
    assert t.posterize_pixel((255, 128, 0, 7), 3) == (254, 145, 0, 255)
    assert t.is_opaque_white((255,) * 4) and not t.is_opaque_white((255, 255, 255, 254))
    t.seed(3)
    first = t.random_pixel()
    t.seed(3)
    assert t.random_pixel() == first
    assert len(t.kernel_for_kind(5)) == 25 and t.kernel_for_kind(1) is None
    with pytest.raises(TypeError):
        t.luma((256, 0, 0, 0))
    with pytest.raises(TypeError):
        t.luma((0, 0, 0))


# Every function that takes threads=, with arguments.
THREADED = [
    ("make_patchwork", (7,)), ("scale_brightness", (0.8,)), ("adjust_contrast", (1.4,)),
    ("adjust_saturation", (1.7,)), ("make_opaque", ()), ("isolate_channel", (2,)),
    ("posterize", (3,)), ("ordered_dither", (2,)), ("error_diffusion_dither", (2,)),
    ("signed_error_diffusion_dither", (2,)), ("convolve_kernel", (5,)), ("sharpen", (4,)),
    ("laplacian_edges", ()), ("scale_image", (1.3, 0.7)), ("rotate_image", (25,)),
    ("trim_white", ()), ("warp_image", (t.WarpKind.POLAR_SQUARE,)), ("turn_image", (270,)),
    ("flip_image", ()), ("flop_image", ()), ("resize", ("37%",)),
]


@pytest.mark.parametrize("name, args", THREADED, ids=[name for name, _ in THREADED])
def test_every_thread_count_gives_the_same_bytes(name, args):
    results = []
    for threads in (1, 2, 3, 0):
        image = framed(301, 203, seed=10)
        result = getattr(t, name)(image, *args, threads=threads)
        results.append(np.asarray(result if result is not None else image).copy())
    assert all((r == results[0]).all() for r in results[1:])


@pytest.mark.parametrize("name, args", [("add_noise", (0.5,)), ("posterize_with_noise", (2,))])
def test_noise_on_every_thread_count_draws_as_one_thread(name, args):
    # Each thread draws its columns from a jumped copy: the bytes and the generator's place
    # afterwards are those of one thread.
    results = []
    for threads in (1, 2, 3, 0):
        image = framed(301, 203, seed=10)
        random = t.Random(9)
        getattr(t, name)(image, *args, random=random, threads=threads)
        results.append((np.asarray(image).copy(), random.next()))
    assert all((r[0] == results[0][0]).all() and r[1] == results[0][1] for r in results[1:])


def test_a_negative_thread_count_is_refused():
    with pytest.raises(ValueError, match="threads -1"):
        t.scale_brightness(t.Image(2, 2), 1, threads=-1)
    with pytest.raises(ValueError, match="threads -1"):
        t.add_noise(t.Image(2, 2), 1, threads=-1)


def test_to_srgb_and_auto_orient():
    # A picture without a profile is sRGB already; an unreadable profile is refused and the
    # picture left as it was; the orientation turns a 3 x 2 picture to 2 x 3.
    image = t.Image(3, 2)
    t.to_srgb(image)
    image.icc_profile = b"A" * 200
    with pytest.raises(ValueError, match="the ICC profile cannot be read"):
        t.to_srgb(image, "relative")
    with pytest.raises(ValueError, match="intent"):
        t.to_srgb(image, "saturation")
    assert image.icc_profile == b"A" * 200
    image.orientation = 6
    upright = t.auto_orient(image)
    assert (upright.width, upright.height, upright.orientation) == (2, 3, 1)
