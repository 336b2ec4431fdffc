"""Tesselane from Python: pictures as numpy arrays, every operation, every file format.

    import tesselane
    image = tesselane.load("photo.jpg")
    tesselane.scale_brightness(image, 1.2)            # in place
    patchwork = tesselane.make_patchwork(image, 40)   # a new Image
    tesselane.save(patchwork, "patchwork.png")

Everything lives in the compiled module tesselane._tesselane and is re-exported here; see
help(tesselane._tesselane) and each function's docstring.
"""

from tesselane import _tesselane
from tesselane._tesselane import *  # noqa: F401,F403
from tesselane._tesselane import __version__, formats  # noqa: F401

__all__ = [name for name in dir(_tesselane) if not name.startswith("_")]
