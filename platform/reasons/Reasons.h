// Every reason a picture is not loaded or not saved, by name, with the English the batch command,
// the Python module and the logs give and the Chinese the window shows. Nothing else spells a
// reason: code names one here and fills in its parts, and the window finds the name again from
// the English. A library's own words never become a reason (see LibraryText.h).
#pragma once

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

enum class Reason
{
    // Reading a file
    FileNotFound,
    NotAFile,
    CannotOpenFile,
    CannotOpenFileBecause,
    CannotReadFile,
    CannotReadFileBecause,
    CannotReadStandardInput,
    FileTooLarge,
    EmptyFile,
    NotAPictureOrDamaged,
    UnsupportedFormat,
    PictureTooLarge,
    NotEnoughMemory,
    // A format whose library is loaded only when a file needs it, and could not be
    FormatSupportMissing,

    // Damaged or unsupported files, by format
    PngChunkLengthOutOfRange,
    PngBadChunk,
    PngNoHeaderChunk,
    PngChunkRunsPastEnd,
    PngEndsEarly,
    JpegDamaged,
    JpegNoPicture,
    JpegEndsEarly,
    JpegTooManyScans,
    JpegChannels,
    BmpHeaderCutShort,
    BmpUnknownHeader,
    BmpBitsPerPixel,
    BmpCompression,
    BmpSize,
    BmpColourTableSize,
    BmpColourTableCutShort,
    BmpColourTableTooLong,
    BmpNoPixelData,
    BmpPixelDataOutsideFile,
    BmpPixelDataEndsEarly,
    GifEndsEarly,
    GifUnknownBlock,
    GifCodeSize,
    GifPixelDataEndsEarly,
    GifBadCode,
    WebpDamaged,
    WebpEndsEarly,
    TiffDamaged,
    TiffNoSize,
    TiffUnsupported,
    HeifDamaged,
    HeifNoPicture,
    HeifEndsEarly,
    HeifUnsupported,
    AvifDamaged,
    AvifEndsEarly,
    AvifApertureOutside,
    AvifUnsupported,

    // Saving
    NoPicture,
    NoPictureToSave,
    NoFileType,
    CannotSaveAs,
    CannotWriteFile,
    CannotWriteFileBecause,
    CannotEncodePicture,
    FormDoesNotFitDepth,
    TooLargeForBmp,
    TooLargeForJpeg,
    Cancelled,

    // The batch command and the Python module
    NoFileTypeToChooseBy,
    CannotSaveAsListed,
    FolderDoesNotExist,
    NotAFolder,
    NoSuchFolder,
    CannotOpenFolderBecause,
    CannotWriteStandardOutput,
    CannotBeRead,
    CannotBeWritten,
    ResultWouldReplaceInput,
    ResultAlreadyTaken,
    UnexpectedFailure,
    CannotBeTransparent,

    Count
};

namespace Reasons {

// What a part (%1, %2) holds: kept as it is (a number, a name, a list), or the system's words for
// an error, which the window says in Chinese where it knows them.
enum class Part
{
    None,
    Kept,
    System
};

struct Entry
{
    Reason reason;
    std::string_view english;
    std::string_view chinese;
    Part part = Part::None; // of every %n in the entry
};

// clang-format off
inline constexpr std::array kVocabulary{
    Entry{Reason::FileNotFound, "file not found", "找不到该文件"},
    Entry{Reason::NotAFile, "not a file", "这不是一个文件"},
    Entry{Reason::CannotOpenFile, "cannot open file", "无法打开该文件"},
    Entry{Reason::CannotOpenFileBecause, "cannot open file (%1)", "无法打开该文件（%1）", Part::System},
    Entry{Reason::CannotReadFile, "cannot read file", "无法读取该文件"},
    Entry{Reason::CannotReadFileBecause, "cannot read file (%1)", "无法读取该文件（%1）", Part::System},
    Entry{Reason::CannotReadStandardInput, "cannot read standard input", "无法读取标准输入"},
    Entry{Reason::FileTooLarge, "file too large", "文件太大"},
    Entry{Reason::EmptyFile, "empty file", "文件是空的"},
    Entry{Reason::NotAPictureOrDamaged, "not a picture or damaged", "不是图片，或文件已损坏"},
    Entry{Reason::UnsupportedFormat, "unsupported format", "不支持这种格式"},
    Entry{Reason::PictureTooLarge, "picture too large (%1 x %2)", "图片太大（%1 × %2 像素）", Part::Kept},
    Entry{Reason::NotEnoughMemory, "not enough memory", "内存不足"},
    Entry{Reason::FormatSupportMissing, "no %1 support in this installation (%2 is missing or unusable)", "此安装缺少 %1 支持（%2 缺失或无法使用）", Part::Kept},

    Entry{Reason::PngChunkLengthOutOfRange, "damaged PNG file (chunk length out of range)", "PNG 文件已损坏（数据块长度超出范围）"},
    Entry{Reason::PngBadChunk, "damaged PNG file (bad chunk)", "PNG 文件已损坏（数据块有误）"},
    Entry{Reason::PngNoHeaderChunk, "damaged PNG file (no header chunk)", "PNG 文件已损坏（缺少文件头数据块）"},
    Entry{Reason::PngChunkRunsPastEnd, "damaged PNG file (chunk runs past the end)", "PNG 文件已损坏（数据块超出了文件末尾）"},
    Entry{Reason::PngEndsEarly, "damaged PNG file (data ends early)", "PNG 文件已损坏（数据提前结束）"},
    Entry{Reason::JpegDamaged, "damaged JPEG file", "JPEG 文件已损坏"},
    Entry{Reason::JpegNoPicture, "damaged JPEG file (no picture)", "JPEG 文件已损坏（没有图片）"},
    Entry{Reason::JpegEndsEarly, "damaged JPEG file (data ends early)", "JPEG 文件已损坏（数据提前结束）"},
    Entry{Reason::JpegTooManyScans, "damaged JPEG file (%1 scans)", "JPEG 文件已损坏（%1 次扫描）", Part::Kept},
    Entry{Reason::JpegChannels, "unsupported JPEG file (%1 colour components)", "不支持的 JPEG 文件（%1 个颜色分量）", Part::Kept},
    Entry{Reason::BmpHeaderCutShort, "damaged BMP file (header cut short)", "BMP 文件已损坏（文件头不完整）"},
    Entry{Reason::BmpUnknownHeader, "unsupported BMP file (unknown header)", "不支持的 BMP 文件（未知的文件头）"},
    Entry{Reason::BmpBitsPerPixel, "unsupported BMP file (bits per pixel)", "不支持的 BMP 文件（每像素位数）"},
    Entry{Reason::BmpCompression, "unsupported BMP file (compression)", "不支持的 BMP 文件（压缩方式）"},
    Entry{Reason::BmpSize, "damaged BMP file (size)", "BMP 文件已损坏（尺寸有误）"},
    Entry{Reason::BmpColourTableSize, "damaged BMP file (colour table size)", "BMP 文件已损坏（调色板大小有误）"},
    Entry{Reason::BmpColourTableCutShort, "damaged BMP file (colour table cut short)", "BMP 文件已损坏（调色板不完整）"},
    Entry{Reason::BmpColourTableTooLong, "damaged BMP file (colour table too long)", "BMP 文件已损坏（调色板过长）"},
    Entry{Reason::BmpNoPixelData, "damaged BMP file (no pixel data)", "BMP 文件已损坏（没有像素数据）"},
    Entry{Reason::BmpPixelDataOutsideFile, "damaged BMP file (pixel data outside the file)", "BMP 文件已损坏（像素数据位于文件之外）"},
    Entry{Reason::BmpPixelDataEndsEarly, "damaged BMP file (pixel data ends early)", "BMP 文件已损坏（像素数据提前结束）"},
    Entry{Reason::GifEndsEarly, "damaged GIF file (data ends early)", "GIF 文件已损坏（数据提前结束）"},
    Entry{Reason::GifUnknownBlock, "damaged GIF file (unknown block)", "GIF 文件已损坏（未知的数据块）"},
    Entry{Reason::GifCodeSize, "damaged GIF file (code size)", "GIF 文件已损坏（编码位数有误）"},
    Entry{Reason::GifPixelDataEndsEarly, "damaged GIF file (pixel data ends early)", "GIF 文件已损坏（像素数据提前结束）"},
    Entry{Reason::GifBadCode, "damaged GIF file (bad LZW code)", "GIF 文件已损坏（LZW 编码有误）"},
    Entry{Reason::WebpDamaged, "damaged WebP file", "WebP 文件已损坏"},
    Entry{Reason::WebpEndsEarly, "damaged WebP file (ends early)", "WebP 文件已损坏（数据提前结束）"},
    Entry{Reason::TiffDamaged, "damaged TIFF file", "TIFF 文件已损坏"},
    Entry{Reason::TiffNoSize, "damaged TIFF file (no size)", "TIFF 文件已损坏（没有尺寸）"},
    Entry{Reason::TiffUnsupported, "unsupported TIFF file", "不支持的 TIFF 文件"},
    Entry{Reason::HeifDamaged, "damaged HEIF file", "HEIF 文件已损坏"},
    Entry{Reason::HeifNoPicture, "damaged HEIF file (no picture)", "HEIF 文件已损坏（没有图片）"},
    Entry{Reason::HeifEndsEarly, "damaged HEIF file (data ends early)", "HEIF 文件已损坏（数据提前结束）"},
    Entry{Reason::HeifUnsupported, "unsupported HEIF file", "不支持的 HEIF 文件"},
    Entry{Reason::AvifDamaged, "damaged AVIF file", "AVIF 文件已损坏"},
    Entry{Reason::AvifEndsEarly, "damaged AVIF file (ends early)", "AVIF 文件已损坏（数据提前结束）"},
    Entry{Reason::AvifApertureOutside, "damaged AVIF file (clean aperture outside the picture)", "AVIF 文件已损坏（裁剪区域超出了图片）"},
    Entry{Reason::AvifUnsupported, "unsupported AVIF file", "不支持的 AVIF 文件"},

    Entry{Reason::NoPicture, "no picture", "没有图片"},
    Entry{Reason::NoPictureToSave, "no picture to save", "没有可保存的图片"},
    Entry{Reason::NoFileType, "no file type in the name", "文件名没有扩展名，无法确定格式"},
    Entry{Reason::CannotSaveAs, "cannot save as .%1", "不能保存为 .%1 格式", Part::Kept},
    Entry{Reason::CannotWriteFile, "cannot write file", "无法写入文件"},
    Entry{Reason::CannotWriteFileBecause, "cannot write file (%1)", "无法写入文件（%1）", Part::System},
    Entry{Reason::CannotEncodePicture, "cannot encode picture", "无法编码图片"},
    Entry{Reason::FormDoesNotFitDepth, "cannot encode picture (form does not fit its depth)", "无法编码图片（图片形式与位深不符）"},
    Entry{Reason::TooLargeForBmp, "picture too large for a BMP file", "图片太大，BMP 文件放不下"},
    Entry{Reason::TooLargeForJpeg, "picture too large for a JPEG file", "图片太大，JPEG 文件放不下"},
    Entry{Reason::Cancelled, "cancelled", "已取消"},

    Entry{Reason::NoFileTypeToChooseBy, "no file type in the name to choose the image format by", "文件名没有扩展名，无法确定图片格式"},
    Entry{Reason::CannotSaveAsListed, "cannot save as .%1: not one of %2", "不能保存为 .%1 格式：只能是 %2 之一", Part::Kept},
    Entry{Reason::FolderDoesNotExist, "folder %1 does not exist", "文件夹 %1 不存在", Part::Kept},
    Entry{Reason::NotAFolder, "not a folder", "这不是一个文件夹"},
    Entry{Reason::NoSuchFolder, "no such folder", "没有这个文件夹"},
    Entry{Reason::CannotOpenFolderBecause, "cannot open folder (%1)", "无法打开该文件夹（%1）", Part::System},
    Entry{Reason::CannotWriteStandardOutput, "cannot write to standard output", "无法写入标准输出"},
    Entry{Reason::CannotBeRead, "cannot be read", "无法读取"},
    Entry{Reason::CannotBeWritten, "cannot be written", "无法写入"},
    Entry{Reason::ResultWouldReplaceInput, "result %1 would replace this input", "结果 %1 会覆盖这个输入文件", Part::Kept},
    Entry{Reason::ResultAlreadyTaken, "result %1 already comes from %2", "结果 %1 已由 %2 生成", Part::Kept},
    Entry{Reason::UnexpectedFailure, "unexpected failure", "意外的错误"},
    Entry{Reason::CannotBeTransparent, "cannot save as .%1 with transparency: the format has none", "不能保存为透明的 .%1 格式：该格式不支持透明", Part::Kept},
};
// clang-format on

// The system's errors that reading and writing meet, in Chinese. Their English is the system's
// own (strerror), so that the batch command prints what other programs print.
struct SystemEntry
{
    int error;
    std::string_view chinese;
};

// clang-format off
inline constexpr std::array kSystemErrors{
    SystemEntry{EPERM, "不允许的操作"},
    SystemEntry{ENOENT, "没有那个文件或目录"},
    SystemEntry{EIO, "输入/输出错误"},
    SystemEntry{ENXIO, "没有那个设备或地址"},
    SystemEntry{EBADF, "文件描述符无效"},
    SystemEntry{EAGAIN, "资源暂时不可用"},
    SystemEntry{ENOMEM, "内存不足"},
    SystemEntry{EACCES, "没有权限"},
    SystemEntry{EBUSY, "设备或资源忙"},
    SystemEntry{EEXIST, "文件已存在"},
    SystemEntry{EXDEV, "不能跨设备链接"},
    SystemEntry{ENODEV, "没有那个设备"},
    SystemEntry{ENOTDIR, "不是文件夹"},
    SystemEntry{EISDIR, "这是一个文件夹"},
    SystemEntry{EINVAL, "参数无效"},
    SystemEntry{ENFILE, "系统打开的文件过多"},
    SystemEntry{EMFILE, "打开的文件过多"},
    SystemEntry{ETXTBSY, "文本文件忙"},
    SystemEntry{EFBIG, "文件太大"},
    SystemEntry{ENOSPC, "磁盘已满"},
    SystemEntry{ESPIPE, "无法在其中定位"},
    SystemEntry{EROFS, "只读文件系统"},
    SystemEntry{EMLINK, "链接过多"},
    SystemEntry{EPIPE, "管道已断开"},
    SystemEntry{ENAMETOOLONG, "文件名太长"},
    SystemEntry{ENOLCK, "没有可用的锁"},
    SystemEntry{ENOTEMPTY, "文件夹不是空的"},
    SystemEntry{ELOOP, "符号链接层数过多"},
    SystemEntry{EOVERFLOW, "数值超出范围"},
    SystemEntry{EINTR, "操作被中断"},
    SystemEntry{ENOTSUP, "不支持的操作"},
    SystemEntry{ETIMEDOUT, "连接超时"},
    SystemEntry{ENOTCONN, "连接已断开"},
    SystemEntry{ESTALE, "文件句柄已失效"},
    SystemEntry{EDQUOT, "超出磁盘配额"},
};
// clang-format on

// The English, with the parts in place of %1 and %2.
std::string English(Reason reason, std::string_view first = {}, std::string_view second = {});

// The system's words for an errno value, as the parts of Part::System reasons hold them.
std::string SystemText(int error);

// Which reason an English text is, when it is one of the vocabulary's.
std::optional<Reason> Identify(std::string_view english);

// The Chinese for an English reason, parts in place (the system's words in Chinese where known);
// a text that is no reason comes back as it is.
std::string Chinese(std::string_view english);

} // namespace Reasons
