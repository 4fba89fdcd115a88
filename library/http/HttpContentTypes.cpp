#include "HttpContentTypes.h"

#include <cstring>

namespace {

// Each row: a content type, ':' and its extensions separated by ','. The
// order matters: a lookup takes the first pair that matches, so a type
// listed early wins over a later row naming the same extension ("mp3" is
// "audio/mpeg", not "audio/x-mpeg"). Extensions are compared exactly, so
// case variants are rows of their own ("WRL"); there is deliberately no row
// for "json" (the web pages' JSON goes out as text/html, which they expect).
const char* const kContentTypeRows[] = {
    "application/astound:asd,asn",
    "application/fastman:lcc",
    "application/futuresplash:spl",
    "application/mac-binhex40:hqx",
    "application/mbedlet:mbd",
    "application/msword:doc,dot",
    "application/octet-stream:bin,exe,dll,class,so,dmg,iso,img",
    "application/oda:oda",
    "application/pdf:pdf",
    "application/postscript:ai,eps,ps",
    "application/rtf:rtf",
    "application/smil:smi,smil",
    "application/vnd.ms-excel:xls,xlt,xla",
    "application/vnd.ms-powerpoint:ppt,pot,pps",
    "application/vnd.oasis.opendocument.text:odt",
    "application/vnd.oasis.opendocument.spreadsheet:ods",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document:docx",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet:xlsx",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation:pptx",
    "application/wasm:wasm",
    "application/x-bzip2:bz2",
    "application/x-cpio:cpio",
    "application/x-csh:csh",
    "application/x-dvi:dvi",
    "application/x-gtar:gtar",
    "application/x-gzip:gz,tgz",
    "application/x-hdf:hdf",
    "application/x-javascript:js",
    "application/x-latex:latex",
    "application/x-netcdf:nc,cdf",
    "application/x-sh:sh",
    "application/x-shockwave-flash:swf",
    "application/x-sv4cpio:sv4cpio",
    "application/x-sv4crc:sv4crc",
    "application/x-tar:tar",
    "application/x-tcl:tcl",
    "application/x-tex:tex",
    "application/x-texinfo:texinfo,texi",
    "application/x-troff:t,tr,roff",
    "application/x-troff-man:man",
    "application/x-troff-me:me",
    "application/x-troff-ms:ms",
    "application/x-ustar:ustar",
    "application/x-xz:xz",
    "application/x-7z-compressed:7z",
    "application/x-rar-compressed:rar",
    "application/xml:xml,xsl",
    "application/zip:zip",
    "audio/aac:aac",
    "audio/basic:au,snd",
    "audio/flac:flac",
    "audio/midi:mid,midi,kar",
    "audio/mp4:m4a",
    "audio/mpeg:mp3,mp2,mpga",
    "audio/ogg:ogg,oga",
    "audio/opus:opus",
    "audio/webm:weba",
    "audio/x-aiff:aif,aiff,aifc",
    "audio/x-mpeg:mp3,mpega,abs",
    "audio/x-mpegurl:m3u",
    "audio/x-ms-wma:wma",
    "audio/x-pn-realaudio:ram,rm",
    "audio/x-realaudio:ra",
    "audio/x-wav:wav",
    "chemical/x-pdb:pdb,xyz",
    "image/bmp:bmp",
    "image/cis-cod:cod",
    "image/gif:gif,ifm",
    "image/ief:ief",
    "image/jpeg:jpeg,jpg,jpe,jpz",
    "image/png:png,pnz",
    "image/svg+xml:svg,svgz",
    "image/tiff:tiff,tif",
    "image/webp:webp",
    "image/x-cmu-raster:ras",
    "image/x-icon:ico",
    "image/x-portable-anymap:pnm",
    "image/x-portable-bitmap:pbm",
    "image/x-portable-graymap:pgm",
    "image/x-portable-pixmap:ppm",
    "image/x-rgb:rgb",
    "image/x-xbitmap:xbm",
    "image/x-xpixmap:xpm",
    "image/x-xwindowdump:xwd",
    "message/rfc822:eml,mht,mhtml",
    "model/vrml:vrml",
    "text/css:css",
    "text/csv:csv",
    "text/html:htm,html,bml",
    "text/plain:txt,asc,text,log",
    "text/richtext:rtx",
    "text/tab-separated-values:tsv",
    "text/vnd.wap.wml:wml",
    "text/x-setext:etx",
    "text/x-sgml:sgml,sgm",
    "text/x-vcard:vcf",
    "video/3gpp:3gp",
    "video/mp4:mp4,m4v",
    "video/mpeg:mpeg,mpg,mpe",
    "video/ogg:ogv",
    "video/quicktime:qt,mov",
    "video/webm:webm",
    "video/x-flv:flv",
    "video/x-matroska:mkv",
    "video/x-ms-asf:asf,asx",
    "video/x-ms-wmv:wmv",
    "video/x-msvideo:avi,zem",
    "video/x-sgi-movie:movie",
    "x-world/x-vrml:wrl,wrz,WRL,WRZ",
    "x-world/x-vrt:vrt",
};

constexpr size_t kMaxPairs = 1024;
constexpr size_t kMaxExtChars = 31;

struct Pair {
    char ext[kMaxExtChars + 1];
    const char* type;  // points into the type texts below
};

struct Table {
    // Type texts (the part of each row before ':') and the pairs in row order.
    char types[sizeof(kContentTypeRows) / sizeof(kContentTypeRows[0])][96];
    Pair pairs[kMaxPairs];
    size_t count = 0;

    Table()
    {
        size_t row = 0;
        for (const char* text : kContentTypeRows) {
            const char* colon = std::strchr(text, ':');
            if (colon == nullptr) continue;
            size_t typeLen = static_cast<size_t>(colon - text);
            if (typeLen >= sizeof(types[0])) continue;
            std::memcpy(types[row], text, typeLen);
            types[row][typeLen] = '\0';
            const char* p = colon + 1;
            while (*p != '\0' && count < kMaxPairs) {
                size_t len = std::strcspn(p, ",");
                if (len > 0 && len <= kMaxExtChars) {
                    std::memcpy(pairs[count].ext, p, len);
                    pairs[count].ext[len] = '\0';
                    pairs[count].type = types[row];
                    ++count;
                }
                p += len;
                if (*p == ',') ++p;
            }
            ++row;
        }
    }
};

const Table& GetTable()
{
    static const Table table;
    return table;
}

}  // namespace

const char* LookupHttpContentType(const char* path)
{
    const char* dot = path != nullptr ? std::strchr(path, '.') : nullptr;
    const char* ext = dot != nullptr ? dot + 1 : "";
    const Table& table = GetTable();
    for (size_t i = 0; i < table.count; ++i) {
        if (std::strcmp(table.pairs[i].ext, ext) == 0) return table.pairs[i].type;
    }
    return "text/html";
}

size_t CountHttpContentTypePairs() { return GetTable().count; }
