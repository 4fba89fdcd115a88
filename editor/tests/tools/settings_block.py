"""Reader of ZEMCut's 698-byte settings block for the harness checks."""
import struct

SIZE = 698

# name: (offset, struct format), little-endian
FIELDS = {
    "m_Version": (0x000, "<I"),
    "m_FullScreen": (0x04C, "<i"),
    "m_WindowX": (0x050, "<i"),
    "m_WindowY": (0x054, "<i"),
    "m_WindowCX": (0x058, "<i"),
    "m_WindowCY": (0x05C, "<i"),
    "m_FullWindowX": (0x064, "<i"),
    "m_FullWindowY": (0x068, "<i"),
    "m_FullWindowCX": (0x06C, "<i"),
    "m_FullWindowCY": (0x070, "<i"),
    "m_LoadLimit": (0x078, "<i"),
    "m_NoiseStrength": (0x0D4, "<i"),
    "m_NoiseEdge": (0x0D8, "<i"),
    "m_ZemCompress": (0x11C, "<H"),
    "m_ZemQuality": (0x11E, "<H"),
    "m_ZemKeyInterval": (0x120, "<I"),
    "m_ZemFreq": (0x124, "<I"),
    "m_ZemFps": (0x140, "<d"),
    "m_ZemSplitNum": (0x151, "<B"),
    "m_Mp4Quality": (0x156, "<i"),
    "m_Mp4Bitrate": (0x15A, "<i"),
    "m_Mp4Freq": (0x162, "<i"),
    "m_Mp4AudioBitrate": (0x16A, "<i"),
    "m_Mp4Fps": (0x186, "<d"),
    "m_WavFreq": (0x18E, "<i"),
    "m_M4aBitrate": (0x1AA, "<i"),
    "m_Mp4SoftEncode": (0x1BD, "<i"),
    "m_CustomColor": (0x1B8, "<I"),
    "m_Magic": (0x2B6, "<I"),
}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def field(block, name):
    off, fmt = FIELDS[name]
    return struct.unpack_from(fmt, block, off)[0]


def put(block, name, value):
    off, fmt = FIELDS[name]
    b = bytearray(block)
    struct.pack_into(fmt, b, off, value)
    return bytes(b)
