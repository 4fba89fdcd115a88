/*
 * Turns the extension of a path into the content type to send with it, falling back to text/html
 * when nothing matches. The rows are plain text; the first call of either public function unpacks
 * them once into a static table, which holds the type texts and a flat list of extension and type
 * pairs in row order. A lookup takes the extension from the path and walks that list from the
 * front, so the row order decides the answer. Nothing changes the table after it is built, so
 * later calls need no lock and the returned texts stay valid.
 */
#include "HttpContentTypes.h"

#include <cstring>

namespace {

// Each row: a content type, ':' and its extensions separated by ','. The
// order matters: a lookup takes the first pair that matches, so a type
// listed early wins over a later row naming the same extension ("mp3" is
// "audio/mpeg", not "audio/x-mpeg"). Extensions are compared exactly, so
// case variants are rows of their own ("WRL"); there is deliberately no row
// for "json" (the web pages' JSON goes out as text/html, which they expect).
// The browsers of both web servers know these rows: 276 of them, 381 pairs.
const char* const kContentTypeRows[] = {
    "application/astound:asd,asn",
    "application/bld:bld",
    "application/bld2:bld2",
    "application/cprplayer:pqi",
    "application/e-score:sdf",
    "application/fastman:lcc",
    "application/font-tdpfr:pfr",
    "application/futuresplash:spl",
    "application/java-archive:jar",
    "application/jwc:jwc",
    "application/lgh:lgh",
    "application/listenup:ptlk",
    "application/mac-binhex40:hqx",
    "application/mbedlet:mbd",
    "application/metastream:rtg,mts,mtx,mtz,mzv",
    "application/msword:doc",
    "application/octet-stream:bin,class,exe,avb,AVB,tad,TAD,bpk,ttf,dmg,dll",
    "application/oda:oda",
    "application/pdf:pdf",
    "application/postscript:ai,eps,ps",
    "application/presentations:shw",
    "application/rtf:rtf",
    "application/smil:smi",
    "application/studiom:smp",
    "application/t-time:ttz",
    "application/timbuktu:tbt",
    "application/toc:toc",
    "application/vnd.fujixerox.docuworks:xdw",
    "application/vnd.lotus-1-2-3:123",
    "application/vnd.ms-excel:xls,xlw,xla,xlc,xlm,xlt",
    "application/vnd.ms-powerpoint:ppt,pps,pot",
    "application/vnd.ms-project:mpp",
    "application/vnd.oasis.opendocument.spreadsheet:ods",
    "application/vnd.oasis.opendocument.text:odt",
    "application/vnd.oma.dd+xml:dd",
    "application/vnd.oma.drm.content:dcf",
    "application/vnd.oma.drm.message:dm",
    "application/vnd.oma.drm.rights+xml:dr",
    "application/vnd.rn-realplayer:rnx",
    "application/vnd.sun.xml.calc:sxc",
    "application/vnd.sun.xml.impress:sxi",
    "application/vnd.sun.xml.writer:sxw",
    "application/vnd.wap.wmlc:wmlc",
    "application/vnd.yamaha.hv-script:hvs",
    "application/winhlp:hlp",
    "application/x-AtlasMate-Plugin:oom",
    "application/x-Koan:skp,skd,skt,skm",
    "application/x-NET-Install:ins",
    "application/x-asap:asp",
    "application/x-authorware-bin:aab",
    "application/x-authorware-map:aam",
    "application/x-authorware-seg:aas",
    "application/x-bzip2:bz2",
    "application/x-cmx:cmx",
    "application/x-cnc:ccn",
    "application/x-cocoa:cco",
    "application/x-cprplayer:pqf",
    "application/x-csh:csh",
    "application/x-cult3d-object:co",
    "application/x-digitalloca:lcr,lcl",
    "application/x-director:dcr,dir,dxr",
    "application/x-dot:dot",
    "application/x-dreamcast-vms:vms,VMS",
    "application/x-dreamcast-vms-info:vmi,VMI",
    "application/x-dvi:dvi",
    "application/x-earthtime:etc",
    "application/x-envoy:evy",
    "application/x-excel:xls,xlc,xll,xlm,xlw",
    "application/x-expandedbook:ebk",
    "application/x-gca-compressed:gca,GCA",
    "application/x-gps:gps",
    "application/x-gtar:gtar",
    "application/x-hdf:hdf",
    "application/x-ipix:ipx",
    "application/x-ipscript:ips",
    "application/x-jam:jam",
    "application/x-java-jnlp-file:jnlp",
    "application/x-javascript:js",
    "application/x-kjx:kjx",
    "application/x-kyocera-dictionary:dic",
    "application/x-latex:latex",
    "application/x-lzh:lzh,LZH",
    "application/x-maker:fm",
    "application/x-mapserver:mps",
    "application/x-mascot:mct",
    "application/x-mif:mif,mi",
    "application/x-mocha:mocha,moc",
    "application/x-mpeg:amc",
    "application/x-mrm:mrm",
    "application/x-msaccess:mdb",
    "application/x-mscardfile:crd",
    "application/x-msclip:clp",
    "application/x-msmediaview:m13,m14",
    "application/x-msmetafile:wmf",
    "application/x-msmoney:mny",
    "application/x-mspublisher:pub",
    "application/x-msschedule:scd",
    "application/x-msterminal:trm",
    "application/x-mswrite:wri",
    "application/x-netcdf:nc,cdf",
    "application/x-netfpx:npx",
    "application/x-neva1:nva",
    "application/x-nif:nif",
    "application/x-ns-proxy-autoconfig:proxy",
    "application/x-pan:pan",
    "application/x-perl:pm",
    "application/x-pmd:pmd",
    "application/x-prc:prc",
    "application/x-rar-compressed:rar",
    "application/x-richlink:rlf",
    "application/x-rogerwilco:rwc",
    "application/x-salsa:slc",
    "application/x-scream:nmz",
    "application/x-sh:sh",
    "application/x-shar:shar",
    "application/x-shockwave-flash:swf,swfl",
    "application/x-shoin-dictionary:dsh",
    "application/x-smaf:mmf",
    "application/x-sprite:spr,sprite",
    "application/x-spt:spt",
    "application/x-stuffit:sea",
    "application/x-stuffit:sit",
    "application/x-supercard:sca",
    "application/x-tar:tar,tgz,taz",
    "application/x-tcl:tcl",
    "application/x-tex:tex",
    "application/x-texinfo:texinfo,texi",
    "application/x-timbuktu:tbp",
    "application/x-tkined:tki,tkined",
    "application/x-troff:t,tr,roff",
    "application/x-troff-man:man",
    "application/x-troff-me:me",
    "application/x-troff-ms:ms",
    "application/x-wais-source:src",
    "application/x-wxl:wxl",
    "application/x-xdma:xdm,xdma",
    "application/x-xpinstall:xpi",
    "application/x-yumekara:mof",
    "application/x-yz1:yz1",
    "application/x-zaurus-zac:zac",
    "application/xhtml+xml:xhtml",
    "application/xml:rdf",
    "application/zip:zip,nar",
    "audio/3gpp2:3g2",
    "audio/X-Alpha5:als",
    "audio/aac:aac",
    "audio/amr:amr",
    "audio/amr-wb:awb",
    "audio/basic:au,snd",
    "audio/echospeech:es,esl",
    "audio/midi:mid,midi",
    "audio/mp4:m4a",
    "audio/ogg:ogg",
    "audio/mpeg:mp3",
    "audio/tsplayer:tsi",
    "audio/vnd.qcelp:qcp",
    "audio/voxware:vox",
    "audio/x-aiff:aif,aiff,aifc",
    "audio/x-epac:pae",
    "audio/x-imy:imy",
    "audio/x-mio:mio",
    "audio/x-mod:mod,s3m,xm,it,mdz,s3z,xmz,itz",
    "audio/x-mpeg:mp3,mp2",
    "audio/x-mpegurl:m3u",
    "audio/x-ms-wax:wax",
    "audio/x-ms-wma:wma",
    "audio/x-pac:pac",
    "audio/x-pn-RealAudio-plugin:rpm",
    "audio/x-pn-realaudio:ra,rm,ram",
    "audio/x-smd:smd,smz",
    "audio/x-twinvq:vqf,vql",
    "audio/x-twinvq-plugin:vqe",
    "audio/x-wav:wav",
    "audio/xmf0:xmf0",
    "audio/xmf1:xmf1",
    "chemical/x-csml:csm,csml",
    "chemical/x-embl-dl-nucleotide:emb,embl",
    "chemical/x-gaussian-input:gau",
    "chemical/x-mdl-molfile:mol",
    "chemical/x-mopac-input:mop",
    "chemical/x-pdb:pdb",
    "chemical/x-xyz:xyz",
    "drawing/x-dwf:dwf",
    "i-world/i-vrml:ivr",
    "image/bmp:bmp",
    "image/cis-cod:cod",
    "image/fif:fif",
    "image/gif:gif,ifm",
    "image/ief:ief",
    "image/ifs:ifs",
    "image/j2k:j2k",
    "image/jpeg:jpeg,jpg,jpe,jpz",
    "image/png:png,pnz",
    "image/svg-xml:svg",
    "image/svh:svh",
    "image/tiff:tiff,tif",
    "image/vnd:dwg,svf",
    "image/vnd.rn-realflash:rf",
    "image/vnd.rn-realpix:rp",
    "image/vnd.wap.wbmp:wbmp",
    "image/wavelet:wi",
    "image/x-cals:mil,cal",
    "image/x-cmu-raster:ras",
    "image/x-dcx:dcx",
    "image/x-dxf:dxf",
    "image/x-eri:eri",
    "image/x-fpx:fpx,FPX",
    "image/x-freehand:fh4,fh5,fhc",
    "image/x-icon:ico",
    "image/x-pcx:pcx",
    "image/x-pda:pda",
    "image/x-pict:pict",
    "image/x-portable-anymap:pnm",
    "image/x-portable-bitmap:pbm",
    "image/x-portable-graymap:pgm",
    "image/x-portable-pixmap:ppm",
    "image/x-quicktime:qtif,qti",
    "image/x-rgb:rgb",
    "image/x-up-wpng:wpng",
    "image/x-xbitmap:xbm",
    "image/x-xpixmap:xpm",
    "image/x-xwindowdump:xwd",
    "text/css:css",
    "text/html:htm,html,bml",
    "text/plain:txt,asc",
    "text/richtext:rtx",
    "text/tab-separated-values:tsv",
    "text/vnd.rn-realtext:rt",
    "text/vnd.rn-realtext3d:r3t",
    "text/vnd.sun.j2me.app-descriptor:jad",
    "text/vnd.wap.wml:wml",
    "text/vnd.wap.wmlscript:wmls",
    "text/x-hdml:hdml,hdm",
    "text/x-mrml:mrl",
    "text/x-setext:etx",
    "text/x-speech:talk,spc",
    "text/x-vcalendar:vcs",
    "text/x-vcard:vcf",
    "text/xml:xml",
    "text/xml:xsl",
    "text/xul:xul",
    "video/3gpp:3gp",
    "video/3gpp2:3g2",
    "video/isivideo:fvi",
    "video/mp4:mp4,mpg4",
    "video/webm:webm",
    "video/mpeg:mpeg,mpg,mpe",
    "video/msvideo:avi",
    "video/quicktime:qt,mov",
    "video/vdo:vdo",
    "video/vivo:viv,vivo",
    "video/vnd.rn-realvideo:rv",
    "video/wavelet:wv",
    "video/x-mng:mng",
    "video/x-ms-asf:asx,asf,lsx,lsf,wm",
    "video/x-ms-wmv:wmv",
    "video/x-ms-wmx:wmx",
    "video/x-ms-wvx:wvx",
    "video/x-pv-pvx:pvx",
    "video/x-sgi-movie:movie",
    "workbook/formulaone:vts",
    "x-compress:z",
    "x-conference/x-cooltalk:ice",
    "x-gzip:gz",
    "x-lml/x-evm:evm,dcm",
    "x-lml/x-gdb:gdb",
    "x-lml/x-gps:trk,wpt,rte",
    "x-lml/x-lak:lak",
    "x-lml/x-lml:lml",
    "x-lml/x-lmlpack:lmlpack",
    "x-lml/x-ndb:ndb",
    "x-uuencode:uu,uue",
    "x-world/x-svr:svr",
    "x-world/x-vream:vrw,vre",
    "x-world/x-vrml:wrl,wrz,WRL,WRZ",
    "x-world/x-vrt:vrt",
};

// Upper bound of the flat pair list. The constructor stops adding at this count without an error,
// and the extensions of later rows would then get the fallback type, so raise it before the rows
// grow past it.
constexpr size_t kMaxPairs = 1024;
// Longest extension that is kept, without its NUL. A longer one is left out of the table rather
// than cut, because a cut text could match an extension that no row names.
constexpr size_t kMaxExtChars = 31;

// The extension is copied because in its row it ends at a ',' and not at a NUL, which strcmp
// needs.
struct Pair {
    char ext[kMaxExtChars + 1];
    const char* type;  // points into the type texts below
};

// Built once and used in place: the type pointers of the pairs aim into the types array of the
// same object, so a copied Table would still point into the one it came from. Keep it behind the
// reference that GetTable returns.
struct Table {
    // Type texts (the part of each row before ':') and the pairs in row order.
    char types[sizeof(kContentTypeRows) / sizeof(kContentTypeRows[0])][96];
    // Only the first count entries are filled; the rest must not be read as pairs.
    Pair pairs[kMaxPairs];
    size_t count = 0;

    // Unpacks the rows in one pass. For "application/x-mif:mif,mi" the colon is at index 17, so 17
    // characters and a NUL go to types[row]; then "mif" (len 3) and "mi" (len 2) become two pairs
    // that share this one type text.
    Table()
    {
        // Counts the rows that were stored, not those that were read: a skipped row leaves no gap,
        // and the index cannot pass the end of types, which has one slot for each row text.
        size_t row = 0;
        for (const char* text : kContentTypeRows) {
            const char* colon = std::strchr(text, ':');
            if (colon == nullptr) continue;
            size_t typeLen = static_cast<size_t>(colon - text);
            // A type of 96 characters or more would leave no room for its NUL, so 95 is the
            // longest that is stored; a longer one drops the whole row, extensions included.
            if (typeLen >= sizeof(types[0])) continue;
            std::memcpy(types[row], text, typeLen);
            types[row][typeLen] = '\0';
            const char* p = colon + 1;
            // count is tested before each pair, so pairs[count] stays inside the array even when
            // the list fills up in the middle of a row.
            while (*p != '\0' && count < kMaxPairs) {
                size_t len = std::strcspn(p, ",");
                // An empty extension, as from ",," in a row, is not stored; otherwise a path
                // ending in '.' would match it.
                if (len > 0 && len <= kMaxExtChars) {
                    std::memcpy(pairs[count].ext, p, len);
                    pairs[count].ext[len] = '\0';
                    pairs[count].type = types[row];
                    ++count;
                }
                // Moves on even when the extension was not stored, so the loop comes to its end.
                // The ',' is stepped over only if there is one: after the last extension p rests
                // on the NUL, which stops the loop.
                p += len;
                if (*p == ',') ++p;
            }
            ++row;
        }
    }
};

// The first call builds the table, and the language makes other threads wait until that is
// finished. Building on first use also lets code that runs during static initialization elsewhere
// do a lookup.
const Table& GetTable()
{
    static const Table table;
    return table;
}

}  // namespace

// The result points into the static table or at a literal, so the caller must not free it. Case
// counts: "a.WRL" finds its row, while "a.MP3" finds none and gets text/html.
const char* LookupHttpContentType(const char* path)
{
    // The extension is all that follows the first '.' of the path, so "a.mp3" gives "mp3". A null
    // path is not searched.
    const char* dot = path != nullptr ? std::strchr(path, '.') : nullptr;
    const char* ext = dot != nullptr ? dot + 1 : "";
    const Table& table = GetTable();
    // Stopping at the first hit is what makes the earlier row win: "3g2" gives "audio/3gpp2"
    // although a video row names it too. A miss costs one comparison with each stored pair.
    for (size_t i = 0; i < table.count; ++i) {
        if (std::strcmp(table.pairs[i].ext, ext) == 0) return table.pairs[i].type;
    }
    // Anything unlisted still gets a type, so the caller never receives null.
    return "text/html";
}

// An extension named by two rows counts twice, and one skipped as empty or too long does not
// count. Builds the table if no lookup has done so yet.
size_t CountHttpContentTypePairs() { return GetTable().count; }
