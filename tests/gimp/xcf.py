"""Layers of an XCF file as GIMP 2.10 saves 8-bit images: enough of GIMP's own
format for the tests to see every layer's stored pixels exactly, as palette
indices for indexed images, from one save that GIMP does in its own process
(the file plug-ins start one process per layer exported).

The file: "gimp xcf " and a version, the image's width, height and base type
(and precision from version 4), its properties, then pointers to the layers
(32-bit, 64-bit from version 11) up to a 0. A layer: width, height, type,
name, properties, a pointer to its hierarchy (width, height, bytes per pixel,
a pointer to the first level); a level: width, height and pointers to its
64 x 64 tiles, row by row. Tiles are RLE or zlib coded, RLE one channel after
the other."""
import struct
import zlib

PROP_END, PROP_COLORMAP, PROP_OFFSETS, PROP_COMPRESSION = 0, 1, 15, 17
TILE = 64


class XcfError(Exception):
    pass


class Layer:
    def __init__(self, name, width, height, offsets, channels, pixels):
        self.name = name
        self.width = width
        self.height = height
        self.offsets = offsets
        self.channels = channels  # bytes per pixel
        self.pixels = pixels  # rows top first, channels interleaved


class Xcf:
    def __init__(self, data):
        self.data = data
        if not data.startswith(b"gimp xcf "):
            raise XcfError("not an XCF file")
        version = data[9:13]
        self.version = 0 if version == b"file" else int(version[1:])
        self.pointer = 8 if self.version >= 11 else 4
        at = 14
        self.width, self.height, self.base_type = struct.unpack_from(">III", data, at)
        at += 12
        if self.version >= 4:
            at += 4  # the precision: 8-bit images only come here
        self.colormap = None
        self.compression = 1
        for kind, payload in self._properties(at):
            if kind == PROP_COLORMAP:
                (count,) = struct.unpack_from(">I", payload)
                self.colormap = payload[4:4 + 3 * count]
            elif kind == PROP_COMPRESSION:
                self.compression = payload[0]
        at = self._end_of_properties
        self.layers = []
        while True:
            pointer = self._read_pointer(at)
            at += self.pointer
            if pointer == 0:
                break
            self.layers.append(self._layer(pointer))

    def _read_pointer(self, at):
        return struct.unpack_from(">Q" if self.pointer == 8 else ">I", self.data, at)[0]

    def _properties(self, at):
        properties = []
        while True:
            kind, size = struct.unpack_from(">II", self.data, at)
            at += 8
            if kind == PROP_END:
                self._end_of_properties = at
                return properties
            properties.append((kind, self.data[at:at + size]))
            at += size

    def _layer(self, at):
        width, height, _type, name_size = struct.unpack_from(">IIII", self.data, at)
        at += 16
        name = self.data[at:at + name_size].rstrip(b"\0").decode()
        offsets = (0, 0)
        for kind, payload in self._properties(at + name_size):
            if kind == PROP_OFFSETS:
                offsets = struct.unpack_from(">ii", payload)
        hierarchy = self._read_pointer(self._end_of_properties)
        h_width, h_height, channels = struct.unpack_from(">III", self.data, hierarchy)
        level = self._read_pointer(hierarchy + 12)
        pixels = self._level(level + 8, h_width, h_height, channels)
        return Layer(name, width, height, offsets, channels, pixels)

    def _level(self, at, width, height, channels):
        pixels = bytearray(width * height * channels)
        columns = (width + TILE - 1) // TILE
        rows = (height + TILE - 1) // TILE
        for tile in range(columns * rows):
            pointer = self._read_pointer(at + tile * self.pointer)
            x0, y0 = tile % columns * TILE, tile // columns * TILE
            tile_width, tile_height = min(TILE, width - x0), min(TILE, height - y0)
            data = self._tile(pointer, tile_width * tile_height, channels)
            for y in range(tile_height):
                row = data[y * tile_width * channels:(y + 1) * tile_width * channels]
                start = ((y0 + y) * width + x0) * channels
                pixels[start:start + len(row)] = row
        return bytes(pixels)

    def _tile(self, at, count, channels):
        if self.compression == 0:
            return self.data[at:at + count * channels]
        if self.compression == 2:
            return zlib.decompressobj().decompress(self.data[at:], count * channels)
        if self.compression != 1:
            raise XcfError(f"compression {self.compression}")
        planes = []
        for _ in range(channels):
            plane = bytearray()
            while len(plane) < count:
                n = self.data[at]
                at += 1
                if n <= 126:  # a run of n + 1 bytes
                    plane += self.data[at:at + 1] * (n + 1)
                    at += 1
                elif n == 127:  # a long run
                    (length,) = struct.unpack_from(">H", self.data, at)
                    plane += self.data[at + 2:at + 3] * length
                    at += 3
                elif n == 128:  # a long literal
                    (length,) = struct.unpack_from(">H", self.data, at)
                    plane += self.data[at + 2:at + 2 + length]
                    at += 2 + length
                else:  # 256 - n literal bytes
                    plane += self.data[at:at + 256 - n]
                    at += 256 - n
            if len(plane) != count:
                raise XcfError("a tile's run passes its end")
            planes.append(plane)
        pixels = bytearray(count * channels)
        for channel, plane in enumerate(planes):
            pixels[channel::channels] = plane
        return bytes(pixels)


def read(path):
    with open(path, "rb") as file:
        return Xcf(file.read())
