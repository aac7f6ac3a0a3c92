// A temporary folder for a test's files; everything in it is removed with it.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace kbtest {

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/kb_test_XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        Clean();
        if (!path_.empty()) rmdir(path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string File(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }
    // The names of the files in the folder.
    std::set<std::string> Files() const {
        std::set<std::string> out;
        if (DIR *d = opendir(path_.c_str())) {
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.insert(e->d_name);
            closedir(d);
        }
        return out;
    }
    void Clean() const {
        for (const std::string &f : Files()) unlink(File(f).c_str());
    }

private:
    std::string path_;
};

}  // namespace kbtest
