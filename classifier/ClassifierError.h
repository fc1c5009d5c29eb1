/*
 * Defines the exception for failures that have a name, carrying a kind for code to branch on and a
 * text for people to read. Objects start in the static factories, which keeps each kind tied to
 * its own wording.
 */
#pragma once

#include <exception>
#include <string>

namespace scenewright {

// The failures the program reports by name; anything else is an unexpected error.
class ClassifierError : public std::exception {
public:
    enum class Kind {
        missingFile,
        unreadableFile,
        wrongDimensions,
        recognitionFailed,
        invalidArguments,
        notPNG,
        invalidImage,
    };

    static ClassifierError missingFile(const std::string& path);
    static ClassifierError unreadableFile(const std::string& path);
    static ClassifierError wrongDimensions(int width, int height);
    static ClassifierError recognitionFailed(const std::string& message);
    static ClassifierError invalidArguments();
    static ClassifierError notPNG();
    static ClassifierError invalidImage();

    Kind kind() const { return kind_; }
    const std::string& description() const { return description_; }
    // The pointer refers to this object's own string, so it must not be used after the exception
    // is destroyed.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ClassifierError(Kind kind, std::string description);

    Kind kind_;
    std::string description_;
};

} // namespace scenewright
