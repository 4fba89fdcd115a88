#pragma once
// The library's folder model (CQrvFiler) as the command thread sees it.
// Entry indexes count every entry of the current folder (folders too); file
// numbers count only the files, from 1. Every index and number may be out
// of range: the model then answers with the "none" value given.

#include <cstdint>

class CFileObj;
struct tagPlayParam;

class IQrvFiler {
public:
    virtual ~IQrvFiler() = default;
    // Name of the current folder; NULL when there is none.
    virtual const char* GetCurDirName() = 0;
    // The current folder (its effective path is where conversions write);
    // NULL when there is none.
    virtual const CFileObj* GetCurDir() = 0;
    // Number of files (not folders) of the current folder.
    virtual int GetFileCount() = 0;
    // File number (from 1) of entry `index`; 0 when it is no file.
    virtual int GetFileNo(int index) = 0;
    // Entry index of file number `no`; negative when there is none.
    virtual int GetFileIndex(int no) = 0;
    // The entry's file object, owned by the model; NULL when none.
    virtual const CFileObj* GetFileObj(int index) = 0;
    virtual const char* GetDispName(int index) = 0;
    virtual bool IsLinkEntry(int index) = 0;
    // Stored suspend position in milliseconds; -1 none. Setting saves the
    // folder's information file.
    virtual int64_t GetSuspendPos(int index) = 0;
    virtual void SetSuspendPos(int index, int64_t ms) = 0;
    // Copies the entry's stored play settings into `param`.
    virtual void GetPlayParam(int index, tagPlayParam* param) = 0;
};
