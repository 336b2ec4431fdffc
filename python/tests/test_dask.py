"""tesselane.dask: every operation of the registry computed in blocks and strips equals the
whole-picture result, whatever the chunks; files read and written by strips equal tesselane's
own; map_files as the tool's batch mode, on an in-process cluster and on a cluster of processes
that loses a worker."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import tesselane
from conftest import random_array
from tesselane import _tesselane

da = pytest.importorskip("dask.array", reason="Dask is not installed (Debian: python3-dask)")
distributed = pytest.importorskip(
    "distributed", reason="Dask's distributed is not installed (Debian: python3-distributed)")
import tesselane.dask as td  # noqa: E402

TIMEOUT = 120  # seconds any wait on the cluster may take

# One chain for each operation of the registry, the registry's example or near it, so that
# every kind of piece is met: any region, rows in order, columns in order, the whole picture.
OPERATION_CHAINS = [
    "patchwork --tile 12",
    "patchwork --tile 7 --cover",
    "crop 30x20+5+6",
    "blur binomial5",
    "sharpen binomial3",
    "edges",
    "sample-mode bilinear scale 1.5 1.5",
    "scale 0.6 0.9",
    "resize 50% --filter triangle",
    "rotate 30",
    "turn 90",
    "auto-orient",
    "flip",
    "flop",
    "warp polar-same trim",
    "warp polar",
    "noise 0.5",
    "brightness 1.4",
    "contrast 1.6",
    "saturation 2",
    "channel red",
    "opaque trim",
    "negate",
    "posterize 2",
    "posterize-noise 2",
    "dither-ordered 2",
    "dither-diffusion 1 --signed",
    "dither-diffusion 2",
    "trim",
]

# Chains of several steps, each kind after each other.
LONGER_CHAINS = [
    "blur binomial5 patchwork --tile 12",
    "noise 0.3 dither-diffusion 1 sharpen binomial5 edges",
    "crop 40x30+2+3 flop dither-ordered 2 noise 0.2 --seed 9",
    "sample-mode gaussian scale 0.7 1.3 posterize-noise 3 blur binomial3 flip",
    "turn 90 patchwork --tile 5 dither-diffusion 1",
    "negate trim noise 0.5 brightness 1.2",
]

# Chunkings of a 53 x 41 picture: regular, irregular, with blocks one row or column thin, one
# block.
CHUNKINGS = [
    (10, 13, 4),
    ((5, 20, 1, 15), (30, 3, 20), (4,)),
    ((41,), (1, 1, 1, 50), (2, 2)),
    ((1, 1, 39), 53, 4),
    (-1, -1, -1),
]

WIDTH, HEIGHT = 53, 41


@pytest.fixture(scope="module")
def client():
    """One in-process cluster for the module: two workers of two threads, no dashboard."""
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=False,
                                       dashboard_address=None)
    with distributed.Client(cluster) as running:
        yield running
    cluster.close()


def computed(client, array):
    return client.compute(array).result(timeout=TIMEOUT)


def test_every_operation_of_the_registry_has_a_chain():
    named = {chain.split()[0] for chain in OPERATION_CHAINS}
    assert set(_tesselane._operations.values()) | {"crop", "sample-mode"} <= named
    kinds = {step["tiling"] for words in OPERATION_CHAINS
             for step in _tesselane._Chain(words).steps}
    assert kinds == {"any-region", "rows-in-order", "columns-in-order", "whole-picture"}


@pytest.mark.parametrize("chunks", CHUNKINGS, ids=str)
@pytest.mark.parametrize("words", OPERATION_CHAINS + LONGER_CHAINS)
def test_apply_computes_the_whole_picture_s_bytes(client, words, chunks):
    source = random_array(WIDTH, HEIGHT, seed=len(words))
    expected = tesselane.apply_chain(source, words)
    result = computed(client, td.apply(da.from_array(source, chunks=chunks), words))
    assert result.dtype == np.uint8 and result.shape == expected.shape
    assert np.array_equal(result, expected)


def test_a_region_step_is_a_task_per_block_reading_only_its_neighbours(client):
    from dask.optimization import cull
    source = random_array(WIDTH, HEIGHT, seed=3)
    array = da.from_array(source, chunks=(10, 13, 4))
    words = "edges patchwork --tile 6"
    result = td.apply(array, words)
    assert result.numblocks == array.numblocks
    # A block's task needs the input blocks its window touches, the 3 x 3 around it at most.
    graph = dict(result.__dask_graph__())
    needed, _ = cull(graph, [(result.name, 2, 2, 0)])
    inputs = {key for key in needed if isinstance(key, tuple) and key[0] == array.name}
    assert 1 < len(inputs) <= 9
    assert np.array_equal(computed(client, result), tesselane.apply_chain(source, words))


def test_in_order_steps_go_by_strips(client):
    source = random_array(WIDTH, HEIGHT, seed=4)
    array = da.from_array(source, chunks=(10, 13, 4))
    rows = td.apply(array, "dither-diffusion 1")
    columns = td.apply(array, "blur binomial5")
    assert rows.chunks[1] == (WIDTH,) and len(rows.chunks[0]) > 1
    assert columns.chunks[0] == (HEIGHT,) and len(columns.chunks[1]) > 1


def test_seeds_as_the_tool_takes_them(client):
    source = random_array(WIDTH, HEIGHT, seed=5)
    array = da.from_array(source, chunks=(9, 11, 4))
    seeded = tesselane.apply_chain(source, "noise 0.5", seed=7)
    assert not np.array_equal(seeded, tesselane.apply_chain(source, "noise 0.5"))
    assert np.array_equal(computed(client, td.apply(array, "noise 0.5", seed=7)), seeded)
    assert np.array_equal(computed(client, td.apply(array, "noise 0.5 --seed 7")), seeded)
    with pytest.raises(ValueError, match="given twice"):
        td.apply(array, "noise 0.5 --seed 7", seed=7)


def test_whole_picture_steps_run_as_one_task_or_are_refused(client):
    source = random_array(WIDTH, HEIGHT, seed=6)
    array = da.from_array(source, chunks=(10, 13, 4))
    turned = td.apply(array, "turn 90 negate")
    assert turned.shape == (WIDTH, HEIGHT, 4)
    assert np.array_equal(computed(client, turned), tesselane.apply_chain(source, "turn 90 negate"))
    # A size known only once made: the rest of the chain in that task, the shape unknown.
    trimmed = td.apply(array, "negate trim flip")
    assert np.isnan(trimmed.shape[0])
    assert np.array_equal(computed(client, trimmed),
                          tesselane.apply_chain(source, "negate trim flip"))
    with pytest.raises(ValueError) as refused:
        td.apply(array, "negate rotate 30", max_whole_pixels=WIDTH * HEIGHT - 1)
    assert "rotate 30" in str(refused.value)
    assert "a result pixel may read any source pixel" in str(refused.value)
    assert "max_whole_pixels" in str(refused.value)
    td.apply(array, "negate rotate 30", max_whole_pixels=WIDTH * HEIGHT)


@pytest.mark.parametrize("words, message", [
    ("blur 99", "blur"),
    ("wobble 3", "wobble"),
    ("crop 10x10+500+500", "crop"),
])
def test_chains_the_tool_refuses_are_refused(client, words, message):
    array = da.from_array(random_array(WIDTH, HEIGHT, seed=1), chunks=(10, 13, 4))
    with pytest.raises(ValueError, match=message):
        computed(client, td.apply(array, words))


def test_without_dask_the_functions_say_what_to_install(monkeypatch):
    # None in sys.modules makes an import fail, as where Dask is not installed.
    monkeypatch.setitem(sys.modules, "dask", None)
    monkeypatch.setitem(sys.modules, "dask.array", None)
    with pytest.raises(ImportError, match="python3-dask"):
        td.apply(np.zeros((2, 2, 4), np.uint8), "negate")
    with pytest.raises(ImportError, match="python3-dask"):
        td.read("any.bmp")


def test_apply_takes_only_pictures():
    with pytest.raises(ValueError):
        td.apply(da.zeros((4, 4, 3), dtype=np.uint8), "negate")
    with pytest.raises(TypeError):
        td.apply(da.zeros((4, 4, 4), dtype=np.float32), "negate")


def test_apply_chain_gives_the_tool_s_bytes(tool_program, tmp_path):
    source = tesselane.Image(random_array(WIDTH, HEIGHT, seed=8))
    tesselane.save(source, tmp_path / "in.png")
    words = "blur binomial3 noise 0.4 rotate 20 dither-diffusion 1"
    subprocess.run([tool_program, *words.split(), "--seed", "4", str(tmp_path / "in.png"),
                    str(tmp_path / "tool.png")], check=True)
    made = tesselane.apply_chain(tesselane.load(tmp_path / "in.png"), words, seed=4)
    tesselane.save(made, tmp_path / "python.png")
    assert (tmp_path / "python.png").read_bytes() == (tmp_path / "tool.png").read_bytes()
    assert isinstance(made, tesselane.Image)


# The formats read and written by rows, and one that is not (WebP: whole, in one piece).
FILE_FORMATS = ["bmp", "png", "jpg", pytest.param(
    "webp", marks=pytest.mark.skipif("webp" not in tesselane.formats, reason="no WebP codec"))]
BY_ROWS = {"bmp", "png", "jpg"}


@pytest.mark.parametrize("extension", FILE_FORMATS)
@pytest.mark.parametrize("chunks", [None, 1, 7, (6, 20), (41, 1)])
def test_read_gives_load_s_pixels_strip_by_strip(client, tmp_path, extension, chunks):
    path = tmp_path / f"picture.{extension}"
    tesselane.save(tesselane.Image(random_array(WIDTH, HEIGHT, seed=9)), path)
    array = td.read(path, chunks=chunks)
    rows, columns = (chunks, WIDTH) if isinstance(chunks, int) else chunks or (HEIGHT, WIDTH)
    assert array.chunks[:2] == (td._split(HEIGHT, rows), td._split(WIDTH, columns))
    tasks = " ".join(map(str, dict(array.__dask_graph__())))
    assert ("tesselane-read" in tasks) == (extension in BY_ROWS)
    assert np.array_equal(computed(client, array), np.asarray(tesselane.load(path)))


def test_read_refuses_what_is_no_picture(tmp_path):
    (tmp_path / "not.bmp").write_bytes(b"hello")
    with pytest.raises(OSError):
        td.read(tmp_path / "not.bmp")
    with pytest.raises(OSError):
        td.read(tmp_path / "missing.png")


@pytest.mark.parametrize("extension", FILE_FORMATS)
def test_write_gives_save_s_bytes_and_leaves_nothing_else(client, tmp_path, extension):
    source = random_array(WIDTH, HEIGHT, seed=10)
    tesselane.save(tesselane.Image(source), tmp_path / f"saved.{extension}")
    written = tmp_path / "out" / f"written.{extension}"
    written.parent.mkdir()
    td.write(td.apply(da.from_array(source, chunks=(6, 20, 4)), "negate negate"), written,
             client=client, timeout=TIMEOUT)
    assert written.read_bytes() == (tmp_path / f"saved.{extension}").read_bytes()
    assert os.listdir(written.parent) == [written.name]


@pytest.mark.parametrize("words", ["dither-diffusion 1 noise 0.2", "blur binomial3 negate",
                                   "noise 0.3 dither-diffusion 1 sharpen binomial5"])
def test_write_computes_in_order_steps_a_few_strips_ahead(client, tmp_path, words):
    # Strips of 3 rows, more than the cluster's threads ask for at once.
    source = random_array(WIDTH, HEIGHT, seed=12)
    tesselane.save(tesselane.Image(tesselane.apply_chain(source, words)), tmp_path / "saved.bmp")
    td.write(td.apply(da.from_array(source, chunks=(3, WIDTH, 4)), words),
             tmp_path / "written.bmp", client=client, timeout=TIMEOUT)
    assert (tmp_path / "written.bmp").read_bytes() == (tmp_path / "saved.bmp").read_bytes()


@pytest.mark.parametrize("source_alpha, words", [
    (False, "negate"),      # a file without alpha stays opaque through any chain
    (True, "negate"),       # alpha that means something is kept
    (True, "patchwork"),    # a step that sets alpha to one value leaves none to show
])
def test_write_carries_alpha_as_the_tool_does(client, tmp_path, source_alpha, words):
    # A PNG of a file without alpha must not come out invisible (alpha 0 everywhere).
    source = random_array(WIDTH, HEIGHT, seed=13)
    image = tesselane.Image(source) if source_alpha else tesselane.Image(source[..., :3], alpha=0)
    tesselane.save(image, tmp_path / "in.png")
    loaded = tesselane.load(tmp_path / "in.png")
    assert loaded.has_alpha == source_alpha
    tesselane.save(tesselane.apply_chain(loaded, words), tmp_path / "tool.png")
    td.write(td.apply(td.read(tmp_path / "in.png", chunks=7), words), tmp_path / "dask.png",
             client=client, timeout=TIMEOUT)
    assert (tmp_path / "dask.png").read_bytes() == (tmp_path / "tool.png").read_bytes()


def test_write_refuses_formats_it_cannot_write(tmp_path):
    with pytest.raises(ValueError, match="cannot write .gif"):
        td.write(da.zeros((4, 4, 4), dtype=np.uint8), tmp_path / "x.gif")
    assert os.listdir(tmp_path) == []


def expected_outputs(paths, words, folder, format=None):
    """What the tool's batch mode writes for each input, made here one file at a time."""
    folder.mkdir()
    for path in paths:
        image = tesselane.load(path)
        name = td._output_name(path.name, format)
        tesselane.save(tesselane.apply_chain(image, words), folder / name)
    return folder


def make_inputs(folder, count, size=(WIDTH, HEIGHT)):
    folder.mkdir()
    paths = []
    for i in range(count):
        path = folder / f"picture{i:02}.{['bmp', 'png', 'jpg'][i % 3]}"
        tesselane.save(tesselane.Image(random_array(*size, seed=100 + i)), path)
        paths.append(path)
    return paths


def test_map_files_fails_a_file_alone(client, tmp_path):
    paths = make_inputs(tmp_path / "in", 5)
    broken = tmp_path / "in" / "broken.png"
    broken.write_bytes(b"\x89PNG\r\n\x1a\n not really")
    words = "patchwork --tile 6 noise 0.3"
    results = td.map_files([*paths[:2], broken, *paths[2:]], words, tmp_path / "out",
                           client=client, format="png", timeout=TIMEOUT)
    expected = expected_outputs(paths, words, tmp_path / "expected", format="png")
    assert list(results) == [str(p) for p in [*paths[:2], broken, *paths[2:]]]
    assert results[str(broken)].output is None and "broken.png" not in os.listdir(tmp_path / "out")
    assert results[str(broken)].error
    for path in paths:
        output = Path(results[str(path)].output)
        assert results[str(path)].error is None
        assert output == tmp_path / "out" / (path.stem + ".png")
        assert output.read_bytes() == (expected / output.name).read_bytes()
    assert sorted(os.listdir(tmp_path / "out")) == sorted(os.listdir(expected))


def test_map_files_names_outputs_as_the_tool_does(client, tmp_path):
    paths = make_inputs(tmp_path / "in", 3)
    odd = tmp_path / "in" / "picture.xyz"
    shutil.copy(paths[0], odd)
    results = td.map_files([*paths, odd], "negate", tmp_path / "out", client=client,
                           timeout=TIMEOUT)
    assert [Path(results[str(p)].output).name for p in paths] == [p.name for p in paths]
    assert results[str(odd)].output is None and "cannot write .xyz" in results[str(odd)].error
    with pytest.raises(ValueError, match="same file name"):
        td.map_files([paths[0], tmp_path / "in" / "x" / paths[0].name], "negate",
                     tmp_path / "out2", client=client)


def test_map_files_makes_its_own_cluster_when_given_none(tmp_path):
    paths = make_inputs(tmp_path / "in", 2)
    results = td.map_files(paths, "negate", tmp_path / "out", timeout=TIMEOUT)
    expected = expected_outputs(paths, "negate", tmp_path / "expected")
    for path in paths:
        assert Path(results[str(path)].output).read_bytes() == (expected / path.name).read_bytes()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.skipif(not (shutil.which("dask-scheduler") and shutil.which("dask-worker")),
                    reason="dask-scheduler and dask-worker are not on PATH")
@pytest.mark.skipif(sys.platform == "win32", reason="SIGKILL is POSIX")
def test_a_cluster_of_processes_computes_and_survives_a_killed_worker(tmp_path):
    """A scheduler and two worker processes on loopback: apply's blocks and strips computed
    over both; then map_files, one worker killed while it works: every file is still written,
    once, whole, and nothing else is left in the folder."""
    paths = make_inputs(tmp_path / "in", 20, size=(320, 240))
    words = "blur binomial5 sharpen binomial5 rotate 17 warp polar noise 0.3"
    environment = dict(os.environ)
    package = str(Path(tesselane.__file__).resolve().parents[1])
    environment["PYTHONPATH"] = os.pathsep.join(
        [package, *filter(None, [environment.get("PYTHONPATH")])])
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    started = []
    results = {}
    try:
        # The programs run by this interpreter, which imports this tesselane.
        started.append(subprocess.Popen(
            [sys.executable, shutil.which("dask-scheduler"), "--host", "127.0.0.1", "--port",
             str(port), "--no-dashboard"],
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            cwd=tmp_path))
        for i in range(2):
            started.append(subprocess.Popen(
                [sys.executable, shutil.which("dask-worker"), address, "--nthreads", "1", "--no-nanny", "--no-dashboard",
                 "--host", "127.0.0.1", "--local-directory", str(tmp_path / f"worker{i}"),
                 "--name", f"worker{i}"],
                env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                cwd=tmp_path))
        with distributed.Client(address, timeout=TIMEOUT) as client:
            client.wait_for_workers(2, timeout=TIMEOUT)
            # Blocks and strips cross processes too: plans pickle, carries stay where made.
            source = random_array(150, 200, seed=11)
            chain = "noise 0.2 dither-diffusion 1 patchwork --tile 6 sharpen binomial3 turn 90"
            result = td.apply(da.from_array(source, chunks=(30, 40, 4)), chain)
            assert np.array_equal(computed(client, result), tesselane.apply_chain(source, chain))
            doomed = started[2]
            [doomed_address] = [address for address, worker
                                in client.scheduler_info()["workers"].items()
                                if worker["name"] == "worker1"]

            def run():
                results.update(td.map_files(paths, words, tmp_path / "out", client=client,
                                             timeout=TIMEOUT))

            batch = threading.Thread(target=run)
            batch.start()
            deadline = time.monotonic() + TIMEOUT
            # Killed once it is at work on a file.
            while not client.processing().get(doomed_address) and time.monotonic() < deadline:
                time.sleep(0.01)
            assert client.processing().get(doomed_address), "the worker never got a file"
            doomed.send_signal(signal.SIGKILL)
            doomed.wait(timeout=TIMEOUT)
            batch.join(timeout=TIMEOUT)
            assert not batch.is_alive(), "map_files did not end"
    finally:
        for process in reversed(started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
    expected = expected_outputs(paths, words, tmp_path / "expected")
    assert {path: result.error for path, result in results.items()} == \
        {str(path): None for path in paths}
    assert sorted(os.listdir(tmp_path / "out")) == sorted(path.name for path in paths)
    for path in paths:
        assert (tmp_path / "out" / path.name).read_bytes() == (expected / path.name).read_bytes()
