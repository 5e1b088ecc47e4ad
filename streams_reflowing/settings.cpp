/*
 * Holds the fixed table of editable settings as constant data and hands it out as a span;
 * config_values walks it to know which names to look for. Boolean and level rows give no bounds,
 * so their zeros are defaults and not limits.
 */
#include "streams_reflowing/settings.hpp"

namespace strandel::streams_reflowing {

namespace {

using K = SettingKind;

// Decimal bounds are the doubles nearest the decimals written here.
constexpr SettingSpec kSettings[] = {
    {"generateRivers", K::boolean},
    {"terrainAccuracyLevel", K::level},
    {"plateSize", K::whole, -1, 8192},
    {"wetnessMultiplier", K::decimal, 0.05, 20},
    {"wetnessDryFloor", K::decimal, 0, 1},
    {"growDensity", K::decimal, 0.1, 1},
    {"minStreamLength", K::whole, 0, 2000},
    {"lakeMinArea", K::decimal, 64, 1000000},
    {"lakeMaxArea", K::decimal, 0, 100000000},
    {"widthScale", K::decimal, 0, 50},
    {"baseWidth", K::decimal, 0.1, 4},
    {"maxWidth", K::decimal, 1, 32},
    {"meanderStrength", K::decimal, 0, 5},
    {"streamDepth", K::decimal, 0, 2},
    {"bankNoise", K::decimal, 0, 3},
    {"containmentBerm", K::boolean},
    {"connectNearbyWater", K::boolean},
    {"connectRadius", K::whole, -1, 96},
};

}  // namespace

// The span points at static storage and stays valid for the whole run.
std::span<const SettingSpec> setting_specs() { return kSettings; }

}  // namespace strandel::streams_reflowing
