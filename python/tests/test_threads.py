"""Several Python threads at once: operations release the GIL, and each thread's pictures
come out as they do on one thread."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tesselane as t
from conftest import random_image


def chain(seed):
    """A chain of operations on a picture of its own, the result's bytes."""
    image = random_image(61, 47, seed)
    t.scale_brightness(image, 1.3)
    t.sharpen(image, 3)
    image = t.rotate_image(image, 17 + seed)
    t.error_diffusion_dither(image, 2)
    image = t.make_patchwork(t.turn_image(image, 90), 7)
    return np.asarray(t.load(t.encode(image, "bmp"))).tobytes()


def test_threads_give_what_one_thread_gives():
    alone = [chain(seed) for seed in range(16)]
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(chain, range(16)))
    assert together == alone


def test_noise_calls_take_their_draws_one_call_after_another():
    # Each call takes the module's generator for its whole run (without the GIL), so four calls
    # from four threads draw what four calls in a row draw, in some order.
    def noisy(_):
        image = t.Image(np.zeros((20, 30, 4), np.uint8))
        t.add_noise(image, 1)
        return np.asarray(image).tobytes()

    t.seed(7)
    in_a_row = sorted(noisy(i) for i in range(4))
    t.seed(7)
    with ThreadPoolExecutor(max_workers=4) as pool:
        together = sorted(pool.map(noisy, range(4)))
    assert together == in_a_row


def test_each_thread_may_draw_from_a_random_of_its_own():
    # A Random of a thread's own gives that thread the noise its seed gives, whatever the other
    # threads draw meanwhile.
    def noisy(seed):
        image = random_image(41, 37, seed)
        t.posterize_with_noise(image, 3, random=t.Random(seed))
        t.add_noise(image, 0.4, random=t.Random(seed + 100))
        return np.asarray(image).tobytes()

    alone = [noisy(seed) for seed in range(8)]
    with ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(noisy, range(8)))
    assert together == alone


def test_one_picture_shared_by_readers():
    # Building operations only read their source, so threads may share it.
    source = random_image(80, 60, seed=3)
    expected = np.asarray(t.scale_image(source, 1.5, 0.5)).tobytes()
    with ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(lambda _: np.asarray(t.scale_image(source, 1.5, 0.5)).tobytes(),
                                range(12)))
    assert results == [expected] * 12
