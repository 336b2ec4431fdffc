from tesselane._tesselane import *
from tesselane._tesselane import __version__ as __version__, formats as formats
