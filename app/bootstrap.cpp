// The start-up of a window.
namespace sf::app {}
