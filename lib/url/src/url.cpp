// The url library; its modules are added here as they are built.
namespace sf::url {}
