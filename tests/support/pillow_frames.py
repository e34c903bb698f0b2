"""Reads a FLIC file with Pillow and prints what it sees, one item a line:

    size WIDTH HEIGHT FRAMES
    palette HEX          (the first frame's 768 palette bytes, red, green, blue)
    frame INDEX HEX      (the frame's palette indices, rows top first)
    ring HEX             (the frame after the last, the ring frame, which
                          Pillow does not count; or ring-none, ring-refused)
    end

or a line "refused MESSAGE" when Pillow cannot open or decode the file.
Exits with 3 when Pillow itself cannot be imported.
"""
import sys

try:
    from PIL import Image
except ImportError as error:
    print(f"no-pillow {sys.executable}: {error}")
    sys.exit(3)


def main(path):
    try:
        image = Image.open(path)
        image.load()
    except Exception as error:  # Pillow's refusal, reported to the test
        print(f"refused open: {type(error).__name__}: {error}")
        return
    frames = getattr(image, "n_frames", 1)
    print(f"size {image.size[0]} {image.size[1]} {frames}")
    palette = bytes(image.getpalette() or [])
    print("palette " + (palette + bytes(768))[:768].hex())
    for index in range(frames):
        try:
            image.seek(index)
            image.load()
        except Exception as error:
            print(f"refused frame {index}: {type(error).__name__}: {error}")
            return
        print(f"frame {index} " + image.tobytes().hex())
    try:
        image._seek(frames)
        image.load()
        print("ring " + image.tobytes().hex())
    except EOFError:
        print("ring-none")
    except Exception as error:
        print(f"ring-refused {type(error).__name__}: {error}")
    print("end")


main(sys.argv[1])
