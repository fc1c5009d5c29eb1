/*
 * Holds the accepted image sizes and the word lists for the game's screens. Each table is a local
 * static, built on the first call and returned by reference, so it is ready even during another
 * file's static initialisation and is not copied.
 */
#include "Constants.h"

#include <algorithm>

namespace scenewright {

const std::vector<std::string>& supportedDimensions()
{
    static const std::vector<std::string> sizes = [] {
        std::vector<std::string> s{"2560x1440", "2880x1620", "3200x1800", "3840x2160"};
        // String order equals numeric order here only because each width has four digits.
        std::sort(s.begin(), s.end());
        return s;
    }();
    return sizes;
}

std::string dimensionKey(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// Needs an exact match of width and height in that order, so 1440x2560 is refused.
bool isSupportedDimension(int width, int height)
{
    const auto& sizes = supportedDimensions();
    return std::find(sizes.begin(), sizes.end(), dimensionKey(width, height)) != sizes.end();
}

const std::vector<std::string>& battleHUDMarkers()
{
    static const std::vector<std::string> markers{
        "SCORE", "DAMAGE DEALT", "SURVIVING DAMAGE", "BUY XP", "СЧЕТ", "СЧЁТ",
        "НАНЕСЕННЫЙ УРОН", "НАНЕСЁННЫЙ УРОН", "НАНЕСЕНО УРОНА", "УРОН ВЫЖИВШИХ", "КУПИТЬ ОПЫТ"};
    return markers;
}

const std::vector<std::string>& customWords()
{
    static const std::vector<std::string> words{
        "Teamfight Tactics", "Tocker's Trials", "Treasure Realms", "Loadouts", "Reroll",
        "Match Found", "Match Accepted", "Reconnect", "Choose One", "Time Bonus", "Description",
        "Доступно обновление", "Скачать", "Загрузка", "Установка", "Играть", "Пропуск",
        "Царства сокровищ", "Сборки"};
    return words;
}

} // namespace scenewright
