// The base of non-visual components: a name, a tag and an owner that
// destroys it.
#pragma once

#include <cstdint>
#include <string>

class TObject {
public:
    virtual ~TObject() = default;
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner) : owner_(owner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }

    std::string Name;
    std::intptr_t Tag = 0;

private:
    TComponent* owner_;
};
