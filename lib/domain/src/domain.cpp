// The domain library; its modules are added here as they are built.
namespace sf::domain {}
